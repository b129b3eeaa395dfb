// The packed layout of nuclei.h, as the engine and the team lay the network out: aligned arrays
// and where each weight of a tiled layer lives. Not for the kernels' sources, which must not use
// the C++ library's inline functions (nuclei.inc).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "motore/nuclei.h"

namespace classificatore {

template <typename T>
struct Allineato {
    using value_type = T;
    Allineato() = default;
    template <typename U>
    Allineato(const Allineato<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{64}); }
    bool operator==(const Allineato&) const { return true; }
};
// The kernels load whole vectors, so every array starts on a 64-byte boundary.
using Valori = std::vector<double, Allineato<double>>;

// Where weight j of perceptron k of a tiled layer with `righe` rows lives, as laid out above.
inline size_t posto_in_tessere(int32_t righe, const NucleiMotore& nuclei, int32_t k, int32_t j) {
    // corsie is a power of 2: shifts and masks, not divisions, for every weight of the network.
    const int32_t V = nuclei.corsie, m = nuclei.gruppo - 1, corsia = k & (V - 1);
    const int32_t tessera = k >> std::countr_zero(static_cast<uint32_t>(V));
    const int32_t riga = (j & ~m) | (corsia & m);
    return (static_cast<size_t>(tessera) * righe + riga) * V + ((corsia & ~m) | (j & m));
}

}  // namespace classificatore
