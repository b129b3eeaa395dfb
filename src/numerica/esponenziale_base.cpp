// The exponential with the fused multiply-add in software (fma_software(), esponenziale.cpp), the
// arrays a value at a time: the same bits on a processor without FMA, only slower.
#include "numerica/esponenziale_corpo.inc"
#include "numerica/esponenziale_vie.h"

namespace classificatore::insieme_base {

namespace {

double scalare(double x) { return esponenziale_con<fma_software>(x); }

}  // namespace

extern const CorpoEsponenziale esponenziale;
constinit const CorpoEsponenziale esponenziale = una_a_una<scalare>;

}  // namespace classificatore::insieme_base
