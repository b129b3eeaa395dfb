// The exponential with the processor's fused multiply-add: this file alone is built with -mfma.
#include "numerica/esponenziale_corpo.inc"
#include "numerica/esponenziale_vie.h"

namespace classificatore {

namespace {

inline double fma_processore(double a, double b, double c) { return __builtin_fma(a, b, c); }

}  // namespace

double esponenziale_fma(double x) { return esponenziale_con<fma_processore>(x); }

}  // namespace classificatore
