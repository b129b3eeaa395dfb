#include "dataset/dataset.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "classificatore.h"

namespace {

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

constexpr size_t byte_intestazione_immagini = 16;
constexpr size_t byte_intestazione_label = 8;
constexpr size_t byte_immagine = sizeof(Immagine::pixel);

bool leggi(std::FILE* file, void* dove, size_t byte) {
    return std::fread(dove, 1, byte, file) == byte;
}

// How many items of `byte_voce` bytes follow the header of a regular file, or 0 when the stream
// is no regular file (a pipe, a device, a memory stream): then nothing can be known in advance.
size_t voci_nel_file(std::FILE* file, size_t intestazione, size_t byte_voce) {
    struct stat stato {};
    const int descrittore = fileno(file);
    if (descrittore < 0 || fstat(descrittore, &stato) != 0 || !S_ISREG(stato.st_mode)) return 0;
    const auto dimensione = static_cast<uint64_t>(stato.st_size);
    return dimensione <= intestazione ? 0 : static_cast<size_t>((dimensione - intestazione) / byte_voce);
}

}  // namespace

std::optional<Dataset> get_dataset() { return get_dataset(file_immagini, file_label); }

std::optional<Dataset> get_dataset(const char* percorso_immagini, const char* percorso_label) {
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
    return leggi_dataset(immagini.get(), label.get());
}

std::optional<Dataset> leggi_dataset(std::FILE* immagini, std::FILE* label) {
    Dataset dataset;
    // The headers are skipped, not interpreted: files with odd headers load all the same.
    unsigned char intestazione[byte_intestazione_immagini];
    if (!leggi(immagini, intestazione, byte_intestazione_immagini) ||
        !leggi(label, intestazione, byte_intestazione_label))
        return dataset;
    // The count is an int32, which also bounds what an endless input can make us hold.
    const size_t massimo = std::numeric_limits<int32_t>::max();
    try {
        // Sized once from the files when they are regular, so that loading never holds the old
        // and the new copy of a growing vector at the same time: the peak stays at the dataset.
        dataset.immagini.reserve(std::min({massimo,
                                           voci_nel_file(immagini, byte_intestazione_immagini, byte_immagine),
                                           voci_nel_file(label, byte_intestazione_label, 1)}));
        Immagine campione;
        // The first image without its label ends the dataset: what follows could only be dropped,
        // and an endless images stream would otherwise be read for ever.
        while (dataset.immagini.size() < massimo && leggi(immagini, campione.pixel, byte_immagine) &&
               leggi(label, &campione.label, 1))
            dataset.immagini.push_back(campione);
    } catch (const std::bad_alloc&) {
        std::printf("Errore nell'allocazione della memoria per il dataset\n");
        return std::nullopt;
    }
    return dataset;
}
