// The exponential with the processor's fused multiply-add, the arrays a value at a time.
#include "numerica/esponenziale_corpo.inc"
#include "numerica/esponenziale_vie.h"

namespace classificatore::insieme_fma {

double scalare(double x) { return esponenziale_con<fma_processore>(x); }

extern const CorpoEsponenziale esponenziale;
constinit const CorpoEsponenziale esponenziale = una_a_una<scalare>;

}  // namespace classificatore::insieme_fma
