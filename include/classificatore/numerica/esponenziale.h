// The program's own float64 exponential: for every double, the bits glibc 2.36's exp gives where
// glibc runs its build with fused multiply-adds (x86-64 processors with FMA and AVX2), on every
// x86-64 processor and under any C runtime. Where the processor has no FMA, each fused step is
// computed exactly in software, so the bits are the same, only slower.
#pragma once

#include <cstddef>

namespace classificatore {

// e^x, rounded as glibc's FMA build rounds it; NaN, ±inf, ±0, overflow to inf and underflow
// through the subnormals to +0 as glibc gives them (errno is never set).
double esponenziale(double x);

// y[i] = esponenziale(x[i]) and y[i] = 1 / (1 + esponenziale(-z[i])) for i < n: the same bits,
// several lanes at a time where the processor allows. y may be x (or z) itself.
void esponenziali(const double* x, double* y, size_t n);
void sigmoidi(const double* z, double* y, size_t n);

}  // namespace classificatore
