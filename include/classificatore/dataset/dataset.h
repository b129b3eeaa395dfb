// The labelled samples, read from the MNIST IDX files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace classificatore {

// One labelled 28x28 grey image: 785 bytes with no gaps.
struct Immagine {
    uint8_t label;
    uint8_t pixel[784];
};
static_assert(sizeof(Immagine) == 785);

struct Dataset {
    std::vector<Immagine> immagini;  // contiguous, in file order
    int32_t numero_immagini() const { return static_cast<int32_t>(immagini.size()); }
};

// The most bytes of samples the loader holds: a 32nd of the machine's physical memory, or a
// quarter of the address space or data segment the process may use (its resource limits) when
// that is less. While the array grows from a stream of unknown length it may hold its old and
// new copies at once, twice this at most.
size_t byte_massimi_dataset();

// Reads the files named by file_immagini and file_label. Prints the failure on standard output
// and returns nothing when a file can't be opened or read (a read error is not the end of the
// file), or when the samples would take more than byte_massimi_dataset() or memory runs out;
// files that end early give fewer samples.
std::optional<Dataset> get_dataset();
std::optional<Dataset> get_dataset(const char* percorso_immagini, const char* percorso_label);

// The same from two open streams, each at the start of its file, named in the messages as given:
// samples are read until either stream ends, holding at most byte_massimi bytes of them.
std::optional<Dataset> leggi_dataset(std::FILE* immagini, std::FILE* label,
                                     size_t byte_massimi = byte_massimi_dataset(),
                                     const char* nome_immagini = "immagini",
                                     const char* nome_label = "label");

}  // namespace classificatore
