// One file of an IDX pair, read from its start: as it is, or compressed with gzip (magic bytes
// 0x1f 0x8b, as the sets are published) and decompressed as it is read, in a build with zlib. A
// plain regular file's size is known before anything is read; a pipe's, a device's and a
// compressed file's content only as it comes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "classificatore/errore.h"

namespace classificatore {

class Ingresso {
  public:
    // The file opened, its first bytes looked at. Fails as fopen would ("Errore nell'apertura del
    // file"), and for a compressed file in a build without zlib.
    static Risultato<Ingresso> apri(const std::string& percorso);

    Ingresso(Ingresso&&) noexcept;
    Ingresso& operator=(Ingresso&&) noexcept;
    ~Ingresso();

    // Up to n bytes of the content (decompressed); fewer only at its end or on a failure, which
    // guasto() then gives: the system's ("Errore nella lettura del file", the errno) or, for
    // compressed data that is damaged or cut short, the reason in words.
    size_t leggi(uint8_t* dove, size_t n);
    const Fallimento& guasto() const { return guasto_; }

    // The bytes of content after those read, when known without reading them: a plain regular
    // file's. Nothing for the others.
    std::optional<uint64_t> rimasti() const;

    const std::string& percorso() const { return percorso_; }

  private:
    struct ChiudiFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct Gzip;
    struct RilasciaGzip {
        void operator()(Gzip* gzip) const;
    };

    Ingresso() = default;
    // The file's own bytes, those looked at first served first.
    size_t leggi_dal_file(uint8_t* dove, size_t n);
    size_t decomprimi(uint8_t* dove, size_t n);

    std::unique_ptr<std::FILE, ChiudiFile> file_;
    std::string percorso_;
    std::optional<uint64_t> dimensione_;  // of a plain regular file
    uint64_t letti_ = 0;                  // bytes of the file handed on
    uint8_t primi_[2] = {};               // the first bytes, looked at to know the kind
    size_t primi_presenti_ = 0, primi_serviti_ = 0;
    std::unique_ptr<Gzip, RilasciaGzip> gzip_;
    Fallimento guasto_;
};

}  // namespace classificatore
