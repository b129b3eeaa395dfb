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

// The delta table for a sample with this label and its activation table A: the output row
// against the one-hot target (an all-zero target when the label is no output), then every hidden
// row from the row after it. Returns an empty table, after saying why on standard error, when the
// network can't be walked, A doesn't fit it or memory for the table runs out.
TabellaLayer elabora_gradienti(const ReteNeurale& rete, uint8_t label, const TabellaLayer& A);

// Fills the hidden rows of D, from the last hidden layer down to layer 0, given its output row.
void discesa_gradiente(const ReteNeurale& rete, const TabellaLayer& A, TabellaLayer& D);

// Sum over the perceptrons k of layer l, k ascending, of pesi[j] of k times D[l][k].
double calcola_gradiente_disceso(const ReteNeurale& rete, int32_t l, int32_t j,
                                 const TabellaLayer& D);

}  // namespace classificatore
