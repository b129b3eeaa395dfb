#include "macchina/istruzioni.h"

namespace classificatore {

// The builds hold the bodies of a set where CMakeLists.txt defines its CLASSIFICATORE_CON_ macro,
// only ever for sets of their own family.
bool istruzioni_disponibili(Istruzioni istruzioni) {
#if CLASSIFICATORE_X86_64
    __builtin_cpu_init();  // may run before the C++ library's own initialisation
#endif
    switch (istruzioni) {
        case Istruzioni::base:
            return true;
#if CLASSIFICATORE_X86_64 && CLASSIFICATORE_CON_FMA
        case Istruzioni::fma:
            return __builtin_cpu_supports("fma");
#endif
#if CLASSIFICATORE_X86_64 && CLASSIFICATORE_CON_AVX2
        case Istruzioni::avx2:
            return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
#endif
#if CLASSIFICATORE_X86_64 && CLASSIFICATORE_CON_AVX512
        case Istruzioni::avx512:
            return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f");
#endif
#if CLASSIFICATORE_AARCH64 && CLASSIFICATORE_CON_FMA
        case Istruzioni::fma:  // part of the architecture: fmadd and NEON's fmla
            return true;
#endif
#if CLASSIFICATORE_AARCH64 && CLASSIFICATORE_CON_NEON
        case Istruzioni::neon:
            return true;
#endif
        default:
            return false;
    }
}

const char* nome_istruzioni(Istruzioni istruzioni) {
    switch (istruzioni) {
        case Istruzioni::base:
            return "base";
        case Istruzioni::fma:
            return "fma";
        case Istruzioni::avx2:
            return "avx2";
        case Istruzioni::avx512:
            return "avx512";
        case Istruzioni::neon:
            return "neon";
    }
    return "?";
}

}  // namespace classificatore
