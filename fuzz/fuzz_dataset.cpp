// Fuzz target of the IDX loader. The first four bytes (little-endian) give the length of the
// images file, capped at what follows; the bytes after it are the labels file. Besides not
// crashing, the loader must give exactly the samples the two files hold, read from memory
// streams and read by path from files (which it sizes in advance) alike.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "comune.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/programma/dataset.h"
#include "dataset/flussi.h"

using namespace classificatore;

namespace {

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

bool stessi_campioni(const Dataset& a, const Dataset& b) {
    return a.immagini.size() == b.immagini.size() &&
           (a.immagini.empty() ||
            std::memcmp(a.immagini.data(), b.immagini.data(), a.immagini.size() * sizeof(Immagine)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione) {
    CoppiaIdx coppia;
    if (!dividi_coppia(dati, dimensione, coppia)) return 0;
    std::span<const uint8_t> immagini_byte = coppia.immagini;
    std::span<const uint8_t> label_byte = coppia.label;
    const auto tutte_immagini = immagini_byte;
    const auto tutte_label = label_byte;

    File immagini(apri_in_memoria(immagini_byte));
    File label(apri_in_memoria(label_byte));
    VERIFICA(immagini && label);
    const auto dataset = leggi_dataset(immagini.get(), label.get());
    VERIFICA(dataset);  // inputs this small can't run out of memory

    size_t attesi = 0;
    if (tutte_immagini.size() >= 16 && tutte_label.size() >= 8)
        attesi = std::min((tutte_immagini.size() - 16) / 784, tutte_label.size() - 8);
    VERIFICA(dataset->immagini.size() == attesi);
    VERIFICA(dataset->numero_immagini() == static_cast<int32_t>(attesi));
    for (size_t n = 0; n < attesi; ++n) {
        const Immagine& campione = dataset->immagini[n];
        VERIFICA(campione.label == tutte_label[8 + n]);
        VERIFICA(std::memcmp(campione.pixel, tutte_immagini.data() + 16 + 784 * n, 784) == 0);
    }

    static int descrittore_immagini = -1, descrittore_label = -1;
    const auto da_file = get_dataset(file_in_memoria(descrittore_immagini, tutte_immagini).c_str(),
                                     file_in_memoria(descrittore_label, tutte_label).c_str());
    VERIFICA(da_file && stessi_campioni(*da_file, *dataset));
    return 0;
}
