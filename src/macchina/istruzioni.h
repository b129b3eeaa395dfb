// The instruction sets that the library's bodies compiled once per instruction set are built for:
// the one layer from which the engine's kernels (motore/) and the exponential (numerica/) choose.
// Each is a level of the processor's family, narrowest first; a build holds the bodies of some of
// them (CMakeLists.txt), and the processor runs some of those.
#pragma once

#include <initializer_list>
#include <vector>

namespace classificatore {

enum class Istruzioni {
    base,    // every x86-64 processor: SSE2, 2 lanes of float64
    fma,     // the base with the fused multiply-add
    avx2,    // 4 lanes, with FMA
    avx512,  // 8 lanes (AVX-512F), with FMA
};

// Whether this build holds bodies for the set and this processor runs it.
bool istruzioni_disponibili(Istruzioni istruzioni);

// Those of the sets given that are available, in their order.
std::vector<Istruzioni> disponibili_tra(std::initializer_list<Istruzioni> insiemi);

const char* nome_istruzioni(Istruzioni istruzioni);

}  // namespace classificatore
