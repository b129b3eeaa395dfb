// The ways of the exponential built for wider instruction sets (esponenziale_fma.cpp,
// esponenziale_avx2.cpp, esponenziale_avx512.cpp on x86-64; esponenziale_fma.cpp and
// esponenziale_neon.cpp on aarch64): only call one the processor supports.
#pragma once

#include <cstddef>

namespace classificatore {

double esponenziale_fma(double x);  // needs FMA

// The array forms of esponenziali() and sigmoidi() in 4 lanes (needs AVX2 and FMA) and in 8
// (needs AVX-512F). A lane whose argument the main path doesn't take goes to esponenziale_fma().
void esponenziali_avx2(const double* x, double* y, size_t n);
void sigmoidi_avx2(const double* z, double* y, size_t n);
void esponenziali_avx512(const double* x, double* y, size_t n);
void sigmoidi_avx512(const double* z, double* y, size_t n);
// And in 2 lanes of NEON with its fused multiply-add (every aarch64 processor).
void esponenziali_neon(const double* x, double* y, size_t n);
void sigmoidi_neon(const double* z, double* y, size_t n);

}  // namespace classificatore
