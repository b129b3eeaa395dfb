// The labelled samples, read from the MNIST IDX files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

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

// Reads the files named by file_immagini and file_label. Prints the failure on standard output
// and returns nothing when a file can't be opened or memory runs out; files that end early give
// fewer samples.
std::optional<Dataset> get_dataset();
std::optional<Dataset> get_dataset(const char* percorso_immagini, const char* percorso_label);

// The same from two open streams, each at the start of its file: samples are read until either
// stream ends. Returns nothing, after saying so on standard output, when memory runs out.
std::optional<Dataset> leggi_dataset(std::FILE* immagini, std::FILE* label);
