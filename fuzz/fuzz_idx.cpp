// Fuzz target of the library's IDX reader. The first four bytes (little-endian) give the length of
// the images file, capped at what follows; the bytes after it are the labels file, either of them
// plain or compressed with gzip. leggi_idx reads the pair, and leggi_idx_immagini the images file
// alone, from memory files (regular files, sized before they are read) and from pipes (streams,
// read as they come): both must agree, the images alone must be the pair's when the pair is read,
// and a plain pair that is read must be exactly the bytes after its headers. A header that declares more than the bytes hold must cost no memory: the runs'
// allocation limit is far below what a header can declare.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "comune.h"
#include "classificatore/dataset/idx.h"

using namespace classificatore;

namespace {

// A pipe that holds the bytes and then ends: its reading end, to be closed by the caller. The
// inputs are shorter than a pipe's buffer, so the bytes are written before anything reads them.
int tubo_con(std::span<const uint8_t> byte) {
    int estremi[2];
    VERIFICA(pipe2(estremi, O_CLOEXEC) == 0);
    VERIFICA(fcntl(estremi[1], F_GETPIPE_SZ) >= static_cast<int>(byte.size()));
    VERIFICA(write(estremi[1], byte.data(), byte.size()) == static_cast<ssize_t>(byte.size()));
    close(estremi[1]);
    return estremi[0];
}

uint32_t parola(std::span<const uint8_t> byte, size_t i) {
    return uint32_t{byte[4 * i]} << 24 | uint32_t{byte[4 * i + 1]} << 16 | uint32_t{byte[4 * i + 2]} << 8 |
           uint32_t{byte[4 * i + 3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione) {
    CoppiaIdx coppia;
    if (!dividi_coppia(dati, dimensione, coppia)) return 0;
    const std::span<const uint8_t> immagini = coppia.immagini, label = coppia.label;

    static int descrittore_immagini = -1, descrittore_label = -1;
    const auto da_file = leggi_idx(file_in_memoria(descrittore_immagini, immagini),
                                   file_in_memoria(descrittore_label, label));
    const int tubo_immagini = tubo_con(immagini), tubo_label = tubo_con(label);
    const auto da_tubo = leggi_idx("/proc/self/fd/" + std::to_string(tubo_immagini),
                                   "/proc/self/fd/" + std::to_string(tubo_label));
    close(tubo_immagini);
    close(tubo_label);

    VERIFICA(da_file.riuscito() == da_tubo.riuscito());
    // The images file alone, from a memory file and from a pipe: the same answer, and the pair's
    // images whenever the pair is read.
    const auto sole_da_file = leggi_idx_immagini(file_in_memoria(descrittore_immagini, immagini));
    const int tubo_sole = tubo_con(immagini);
    const auto sole_da_tubo = leggi_idx_immagini("/proc/self/fd/" + std::to_string(tubo_sole));
    close(tubo_sole);
    VERIFICA(sole_da_file.riuscito() == sole_da_tubo.riuscito());
    if (sole_da_file) {
        VERIFICA(sole_da_file->label.empty() && sole_da_tubo->pixel == sole_da_file->pixel);
        VERIFICA(sole_da_file->righe == sole_da_tubo->righe && sole_da_file->colonne == sole_da_tubo->colonne);
    } else {
        VERIFICA(!sole_da_file.errore().motivo.empty() && !da_file);
    }
    if (da_file) VERIFICA(sole_da_file->pixel == da_file->pixel && sole_da_file->numero() == da_file->numero());
    if (!da_file) {
        VERIFICA(!da_file.errore().motivo.empty());
        return 0;
    }
    VERIFICA(da_tubo->pixel == da_file->pixel && da_tubo->label == da_file->label);
    // A compressed file holds other bytes than its content.
    const auto gzip = [](std::span<const uint8_t> byte) { return byte.size() >= 2 && byte[0] == 0x1f && byte[1] == 0x8b; };
    if (gzip(immagini) || gzip(label)) return 0;
    // Read: the headers agree with the bytes, which are the samples exactly.
    VERIFICA(immagini.size() >= 16 && label.size() >= 8);
    const size_t numero = parola(immagini, 1);
    VERIFICA(da_file->numero() == numero && parola(label, 1) == numero);
    VERIFICA(da_file->righe == static_cast<int32_t>(parola(immagini, 2)));
    VERIFICA(da_file->colonne == static_cast<int32_t>(parola(immagini, 3)));
    VERIFICA(std::equal(da_file->pixel.begin(), da_file->pixel.end(), immagini.begin() + 16, immagini.end()));
    VERIFICA(std::equal(da_file->label.begin(), da_file->label.end(), label.begin() + 8, label.end()));
    VERIFICA(da_tubo->righe == da_file->righe && da_tubo->colonne == da_file->colonne);
    return 0;
}
