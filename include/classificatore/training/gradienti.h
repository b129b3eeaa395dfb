// Back-propagation: the error term (delta) of every perceptron for one sample.
#pragma once

#include <cstdint>

#include "classificatore/network/rete.h"

namespace classificatore {

// The sigmoid's slope written with its output y: (1 - y) * y.
double derivata_sigmoide(double y);

// The error term of an output y against its target, 1 for the label's output and 0 for the
// others: every path computes the output row with this formula.
double delta_di_uscita(double y, bool bersaglio);

// Sum over the perceptrons k of layer l, k ascending, of pesi[j] of k times D[l][k].
double calcola_gradiente_disceso(const ReteNeurale& rete, int32_t l, int32_t j,
                                 const TabellaLayer& D);

}  // namespace classificatore
