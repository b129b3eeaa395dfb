#include "dataset/ingresso.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if CLASSIFICATORE_CON_ZLIB
#include <zlib.h>
#endif

#include "errori/errori.h"

namespace classificatore {

namespace {

// A read the system failed, and a file whose bytes are not what they should be.
Errore lettura_fallita(const std::string& percorso, int codice) {
    return errori::di_sistema(errori::lettura_file, percorso, codice);
}

Errore di_lettura(const std::string& percorso, std::string motivo) {
    return errori::rifiuto(errori::lettura_file, std::move(motivo), percorso);
}

}  // namespace

#if CLASSIFICATORE_CON_ZLIB
// zlib's inflate over the file's bytes. A file may hold several gzip members one after the other
// (gzip's own rule): each is decompressed in turn, and the content ends with the file, which must
// not end inside a member.
struct Ingresso::Gzip {
    z_stream flusso{};
    std::vector<uint8_t> entrata = std::vector<uint8_t>(size_t{1} << 16);
    bool in_un_membro = true;  // the bytes read so far end inside a member
    bool finito = false;       // the last member has ended with the file
};

void Ingresso::RilasciaGzip::operator()(Gzip* gzip) const {
    inflateEnd(&gzip->flusso);
    delete gzip;
}
#else
struct Ingresso::Gzip {};
void Ingresso::RilasciaGzip::operator()(Gzip* gzip) const { delete gzip; }
#endif

Ingresso::Ingresso(Ingresso&&) noexcept = default;
Ingresso& Ingresso::operator=(Ingresso&&) noexcept = default;
Ingresso::~Ingresso() = default;

Risultato<Ingresso> Ingresso::apri(const std::string& percorso) {
    Ingresso ingresso;
    ingresso.percorso_ = percorso;
    errno = 0;
    ingresso.file_.reset(std::fopen(percorso.c_str(), "rb"));
    if (!ingresso.file_)
        return errori::di_sistema(errori::apertura_file, percorso, errno ? errno : ENOENT);
    struct stat stato {};
    if (fstat(fileno(ingresso.file_.get()), &stato) != 0) return lettura_fallita(percorso, errno);
    ingresso.primi_presenti_ = std::fread(ingresso.primi_, 1, sizeof ingresso.primi_, ingresso.file_.get());
    if (std::ferror(ingresso.file_.get())) return lettura_fallita(percorso, errno);
    const bool compresso = ingresso.primi_presenti_ == 2 && ingresso.primi_[0] == 0x1f && ingresso.primi_[1] == 0x8b;
    if (!compresso) {
        if (S_ISREG(stato.st_mode)) ingresso.dimensione_ = static_cast<uint64_t>(stato.st_size);
        return ingresso;
    }
#if CLASSIFICATORE_CON_ZLIB
    ingresso.gzip_.reset(new Gzip);
    // 16 + the largest window: gzip's header and trailer, not zlib's.
    switch (inflateInit2(&ingresso.gzip_->flusso, 16 + MAX_WBITS)) {
        case Z_OK:
            return ingresso;
        case Z_MEM_ERROR:
            ingresso.gzip_.reset();  // nothing to end
            return errori::memoria_esaurita(errori::memoria_dataset, percorso);
        default:
            ingresso.gzip_.reset();
            return di_lettura(percorso, "zlib non si avvia");
    }
#else
    return di_lettura(percorso,
                      "il file è compresso con gzip, e questa build della libreria non ha zlib: va "
                      "decompresso prima (gunzip)");
#endif
}

size_t Ingresso::leggi_dal_file(uint8_t* dove, size_t n) {
    size_t dati = 0;
    if (primi_serviti_ < primi_presenti_) {
        dati = std::min(n, primi_presenti_ - primi_serviti_);
        std::memcpy(dove, primi_ + primi_serviti_, dati);
        primi_serviti_ += dati;
    }
    if (dati < n) dati += std::fread(dove + dati, 1, n - dati, file_.get());
    letti_ += dati;
    if (dati < n && std::ferror(file_.get())) guasto_ = lettura_fallita(percorso_, errno);
    return dati;
}

std::optional<uint64_t> Ingresso::rimasti() const {
    if (!dimensione_) return std::nullopt;
    return *dimensione_ > letti_ ? *dimensione_ - letti_ : 0;
}

size_t Ingresso::leggi(uint8_t* dove, size_t n) {
    if (guasto_) return 0;
    return gzip_ ? decomprimi(dove, n) : leggi_dal_file(dove, n);
}

#if CLASSIFICATORE_CON_ZLIB
size_t Ingresso::decomprimi(uint8_t* dove, size_t n) {
    Gzip& gzip = *gzip_;
    z_stream& flusso = gzip.flusso;
    size_t fatti = 0;
    while (fatti < n && !gzip.finito) {
        if (flusso.avail_in == 0) {
            const size_t arrivati = leggi_dal_file(gzip.entrata.data(), gzip.entrata.size());
            if (guasto_) break;
            if (arrivati == 0) {
                if (gzip.in_un_membro)
                    guasto_ = di_lettura(
                        percorso_, "il file compresso finisce prima della fine dei suoi dati: è troncato");
                gzip.finito = true;
                break;
            }
            flusso.next_in = gzip.entrata.data();
            flusso.avail_in = static_cast<uInt>(arrivati);
        }
        if (!gzip.in_un_membro) {  // more bytes after a member: the next one
            inflateReset(&flusso);
            gzip.in_un_membro = true;
        }
        // avail_out is 32 bits wide: a large request is served a gigabyte at a time.
        const size_t chiesti = std::min(n - fatti, size_t{1} << 30);
        flusso.next_out = dove + fatti;
        flusso.avail_out = static_cast<uInt>(chiesti);
        const int esito = inflate(&flusso, Z_NO_FLUSH);
        fatti += chiesti - flusso.avail_out;
        if (esito == Z_STREAM_END) {
            gzip.in_un_membro = false;
        } else if (esito == Z_MEM_ERROR) {
            guasto_ = errori::memoria_esaurita(errori::memoria_dataset, percorso_);
            break;
        } else if (esito != Z_OK && esito != Z_BUF_ERROR) {  // Z_BUF_ERROR: input to come
            guasto_ = di_lettura(percorso_, std::string("i dati compressi con gzip sono danneggiati (") +
                                                (flusso.msg ? flusso.msg : "zlib") + ")");
            break;
        }
    }
    return fatti;
}
#else
size_t Ingresso::decomprimi(uint8_t*, size_t) { return 0; }
#endif

}  // namespace classificatore
