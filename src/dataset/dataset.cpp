#include "classificatore/dataset/dataset.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "classificatore/classificatore.h"
#include "classificatore/programma/dataset.h"
#include "dataset/flussi.h"
#include "errori/messaggi.h"

namespace classificatore {

namespace {

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

constexpr size_t byte_intestazione_immagini = 16;
constexpr size_t byte_intestazione_label = 8;
constexpr size_t byte_immagine = sizeof(Immagine::pixel);
constexpr size_t byte_buffer = size_t{256} << 10;

// Reads exactly `byte` bytes; false at the end of the stream and on a read error alike, which
// the stream's error flag tells apart.
bool leggi(std::FILE* file, void* dove, size_t byte) {
    return std::fread(dove, 1, byte, file) == byte;
}

// How many items of `byte_voce` bytes follow the header of a regular file, or nothing when the
// stream is no regular file (a pipe, a device, a memory stream): then nothing can be known in
// advance.
std::optional<size_t> voci_nel_file(std::FILE* file, size_t intestazione, size_t byte_voce) {
    struct stat stato {};
    const int descrittore = fileno(file);
    if (descrittore < 0 || fstat(descrittore, &stato) != 0 || !S_ISREG(stato.st_mode))
        return std::nullopt;
    const auto dimensione = static_cast<uint64_t>(stato.st_size);
    return dimensione <= intestazione ? 0 : static_cast<size_t>((dimensione - intestazione) / byte_voce);
}

// The samples two streams hold when both are regular files, or nothing when it can't be known.
std::optional<size_t> campioni_nei_file(std::FILE* immagini, std::FILE* label) {
    const auto voci_immagini = voci_nel_file(immagini, byte_intestazione_immagini, byte_immagine);
    const auto voci_label = voci_nel_file(label, byte_intestazione_label, 1);
    if (!voci_immagini || !voci_label) return std::nullopt;
    return std::min(*voci_immagini, *voci_label);
}

size_t quota_del_limite(int risorsa, size_t finora) {
    rlimit limite{};
    if (getrlimit(risorsa, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) return finora;
    return std::min<size_t>(finora, limite.rlim_cur / 4);
}

std::nullopt_t memoria_insufficiente() {
    std::printf("%s\n", errori::memoria_dataset);
    return std::nullopt;
}

// The stream that failed, if either did: its name and the system's reason.
bool errore_di_lettura(std::FILE* immagini, std::FILE* label, int errore, const char* nome_immagini,
                       const char* nome_label) {
    const char* nome = std::ferror(immagini) ? nome_immagini : std::ferror(label) ? nome_label : nullptr;
    if (!nome) return false;
    std::printf("%s %s: %s\n", errori::lettura_file, nome,
                errore != 0 ? std::strerror(errore) : "motivo sconosciuto");
    return true;
}

}  // namespace

size_t byte_massimi_dataset() {
    const long pagine = sysconf(_SC_PHYS_PAGES), byte_pagina = sysconf(_SC_PAGESIZE);
    size_t massimo = pagine > 0 && byte_pagina > 0
                         ? static_cast<size_t>(pagine) / 32 * static_cast<size_t>(byte_pagina)
                         : std::numeric_limits<size_t>::max();
    massimo = quota_del_limite(RLIMIT_AS, massimo);
    return quota_del_limite(RLIMIT_DATA, massimo);
}

std::optional<Dataset> get_dataset() { return get_dataset(file_immagini, file_label); }

std::optional<Dataset> get_dataset(const char* percorso_immagini, const char* percorso_label) {
    // Reads of 256 KiB, not of stdio's 4 KiB: a stream that never ends reaches the limit in a
    // second or two, not in ten. Declared first, so that it outlives the stream.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[byte_buffer]);
    File immagini(std::fopen(percorso_immagini, "rb"));
    if (!immagini) {
        std::printf("Errore nella funzione fopen() nelle immagini\n");
        return std::nullopt;
    }
    File label(std::fopen(percorso_label, "rb"));
    if (!label) {
        std::printf("Errore nella funzione fopen() nelle categorie\n");
        return std::nullopt;
    }
    if (buffer) std::setvbuf(immagini.get(), buffer.get(), _IOFBF, byte_buffer);
    return leggi_dataset(immagini.get(), label.get(), byte_massimi_dataset(), percorso_immagini,
                         percorso_label);
}

std::optional<Dataset> leggi_dataset(std::FILE* immagini, std::FILE* label, size_t byte_massimi,
                                     const char* nome_immagini, const char* nome_label) {
    Dataset dataset;
    // The count is an int32 as well.
    const size_t massimo =
        std::min<size_t>(byte_massimi / sizeof(Immagine), std::numeric_limits<int32_t>::max());
    // Sized once from the files when they are regular, so that loading never holds the old and
    // the new copy of a growing vector at the same time: the peak stays at the dataset. Files
    // too big are refused before anything is read.
    const auto nei_file = campioni_nei_file(immagini, label);
    if (nei_file && *nei_file > massimo) return memoria_insufficiente();
    errno = 0;
    try {
        // The headers are skipped, not interpreted: files with odd headers load all the same.
        unsigned char intestazione[byte_intestazione_immagini];
        if (leggi(immagini, intestazione, byte_intestazione_immagini) &&
            leggi(label, intestazione, byte_intestazione_label)) {
            dataset.immagini.reserve(nei_file.value_or(0));
            Immagine campione;
            // The first image without its label ends the dataset: what follows could only be
            // dropped, and an endless images stream would otherwise be read for ever.
            while (leggi(immagini, campione.pixel, byte_immagine) && leggi(label, &campione.label, 1)) {
                if (dataset.immagini.size() == massimo) return memoria_insufficiente();
                if (dataset.immagini.size() == dataset.immagini.capacity())
                    dataset.immagini.reserve(
                        std::min(massimo, std::max<size_t>(1024, 2 * dataset.immagini.size())));
                dataset.immagini.push_back(campione);
            }
        }
    } catch (const std::bad_alloc&) {
        return memoria_insufficiente();
    }
    if (errore_di_lettura(immagini, label, errno, nome_immagini, nome_label)) return std::nullopt;
    return dataset;
}

}  // namespace classificatore
