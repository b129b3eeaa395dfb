#include "dataset/dataset.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "classificatore.h"

namespace {

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

bool leggi(std::FILE* file, void* dove, size_t byte) {
    return std::fread(dove, 1, byte, file) == byte;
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
    Dataset dataset;
    // The headers are skipped, not interpreted: files with odd headers load all the same.
    unsigned char intestazione[16];
    if (!leggi(immagini.get(), intestazione, 16) || !leggi(label.get(), intestazione, 8))
        return dataset;
    // The count is an int32, which also bounds what an endless input can make us hold.
    const size_t massimo = std::numeric_limits<int32_t>::max();
    Immagine campione;
    while (dataset.immagini.size() < massimo && leggi(immagini.get(), campione.pixel, 784)) {
        // An image without its label is dropped.
        if (leggi(label.get(), &campione.label, 1)) dataset.immagini.push_back(campione);
    }
    return dataset;
}
