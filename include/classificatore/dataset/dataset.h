// The program's labelled samples, as the MNIST IDX files hold them, and the most of them a loader
// holds. The program's loader is get_dataset() (programma/dataset.h).
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace classificatore
