// The program's own float64 exponential: for every double, the bits glibc 2.36's exp gives where
// glibc runs its build with fused multiply-adds (x86-64 processors with FMA and AVX2), on every
// x86-64 processor and under any C runtime. Where the processor has no FMA, each fused step is
// computed exactly in software, so the bits are the same, only slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace classificatore {

// e^x, rounded as glibc's FMA build rounds it; NaN, ±inf, ±0, overflow to inf and underflow
// through the subnormals to +0 as glibc gives them (errno is never set).
double esponenziale(double x);

// y[i] = esponenziale(x[i]) and y[i] = 1 / (1 + esponenziale(-z[i])) for i < n: the same bits,
// several lanes at a time where the processor allows. y may be x (or z) itself.
void esponenziali(const double* x, double* y, size_t n);
void sigmoidi(const double* z, double* y, size_t n);

// How the exponential is computed: the scalar function with the fused multiply-add in software or
// in hardware, and the arrays one lane at a time through it (software, fma) or in 4 or 8 lanes.
enum class ViaEsponenziale { software, fma, avx2, avx512 };

// The ways this build holds and this processor can run, slowest first.
std::vector<ViaEsponenziale> vie_esponenziale_disponibili();

// For the tests and the benchmarks: every later call on this thread goes this way (and the
// teams of threads it trains with); false (and nothing changes) when it isn't available.
bool forza_via_esponenziale(ViaEsponenziale via);
void via_esponenziale_automatica();  // back to the fastest way, on this thread
ViaEsponenziale via_esponenziale_attiva();
const char* nome_via_esponenziale(ViaEsponenziale via);

// The exact fused multiply-add of the software way: a * b + c rounded once, to nearest even.
double fma_software(double a, double b, double c);

}  // namespace classificatore
