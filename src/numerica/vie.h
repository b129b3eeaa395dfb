// The ways the exponential is computed, one per instruction set of macchina/istruzioni.h, and the
// hooks with which the tests and the benchmarks pick one: not part of the installed library.
#pragma once

#include <vector>

#include "macchina/istruzioni.h"

namespace classificatore {

// The scalar function with the fused multiply-add in software (on the base set) or in hardware,
// and the arrays one lane at a time through it (software, fma) or in 4 or 8 lanes (x86-64) or 2
// (aarch64).
enum class ViaEsponenziale { software, fma, avx2, avx512, neon };

// The instruction set each way needs.
Istruzioni istruzioni_della_via(ViaEsponenziale via);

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
