// The instruction sets that the library's bodies compiled once per instruction set are built for:
// the one layer from which the engine's kernels (motore/) and the exponential (numerica/) choose.
// Each is a level of the processor's family (x86-64 or aarch64), narrowest first; a build holds
// the bodies of some of its family's (CMakeLists.txt), and the processor runs some of those.
#pragma once

#include <cstddef>

namespace classificatore {

enum class Istruzioni {
    base,    // every processor of the family, 2 lanes of float64: SSE2 on x86-64, NEON on aarch64
    fma,     // the base with the fused multiply-add (every aarch64 processor has it)
    avx2,    // x86-64: 4 lanes, with FMA
    avx512,  // x86-64: 8 lanes (AVX-512F), with FMA
    neon,    // aarch64: 2 lanes of NEON with the fused multiply-add, in every aarch64 processor
};
inline constexpr size_t quante_istruzioni = 5;  // the sets above

// Whether this build holds bodies for the set and this processor runs it.
bool istruzioni_disponibili(Istruzioni istruzioni);

const char* nome_istruzioni(Istruzioni istruzioni);

}  // namespace classificatore
