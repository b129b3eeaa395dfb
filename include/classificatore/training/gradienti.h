// Back-propagation's steps: the sigmoid's slope and the sum a hidden perceptron's error term
// (delta) is made from. A sample's whole delta table is elabora_gradienti() (programma/gradienti.h).
#pragma once

#include <cstdint>

#include "classificatore/network/rete.h"

namespace classificatore {

// The sigmoid's slope written with its output y: (1 - y) * y.
double derivata_sigmoide(double y);

// Sum over the perceptrons k of layer l, k ascending, of pesi[j] of k times D[l][k].
double calcola_gradiente_disceso(const ReteNeurale& rete, int32_t l, int32_t j,
                                 const TabellaLayer& D);

}  // namespace classificatore
