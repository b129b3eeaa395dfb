// What a way of the exponential is, and what the files of the ways share. A way is one body per
// instruction set (esponenziale_<set>.cpp), in the set's namespace (macchina/insiemi.h): on base
// the multiply-add in software, on fma the scalar function with the processor's, on avx2 and
// avx512 (x86-64) and neon (aarch64) the arrays in 4, 8 or 2 lanes as well.
#pragma once

#include <cstddef>

namespace classificatore {

struct CorpoEsponenziale {
    double (*scalare)(double);
    void (*esponenziali)(const double* x, double* y, size_t n);
    void (*sigmoidi)(const double* z, double* y, size_t n);
};

// The exact fused multiply-add of the software way: a * b + c rounded once, to nearest even.
double fma_software(double a, double b, double c);

namespace {

template <double (*e)(double)>
void esponenziali_una_a_una(const double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = e(x[i]);
}

template <double (*e)(double)>
void sigmoidi_una_a_una(const double* z, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = 1.0 / (1.0 + e(-z[i]));
}

// The body of a way that takes the arrays a value at a time through its scalar function e.
template <double (*e)(double)>
constexpr CorpoEsponenziale una_a_una{e, esponenziali_una_a_una<e>, sigmoidi_una_a_una<e>};

// The processor's fused multiply-add, in the files built for a set that has one.
inline double fma_processore(double a, double b, double c) { return __builtin_fma(a, b, c); }

}  // namespace

namespace insieme_fma {

// The scalar function with the processor's fused multiply-add (esponenziale_fma.cpp), which the
// vector ways take for their scalar calls and their lanes off the main path. A call into another
// file: the compiler clears the vector registers' upper halves before it (vzeroupper), as it
// would not before a call to a copy of its own, and the SSE code that runs after a vector way
// (the base kernels, the plain functions) would pay for them on every instruction, twice as slow.
double scalare(double x);

}  // namespace insieme_fma

}  // namespace classificatore
