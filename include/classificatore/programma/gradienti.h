// The program's back-propagation of one sample, which checks the network and the tables first and
// says on standard error why it can't walk them. Its formulas are training/gradienti.h's.
#pragma once

#include <cstdint>

#include "classificatore/network/rete.h"

namespace classificatore {

// The delta table for a sample with this label and its activation table A: the output row
// against the one-hot target (an all-zero target when the label is no output), then every hidden
// row from the row after it. Returns an empty table, after saying why on standard error, when the
// network can't be walked, A doesn't fit it or memory for the table runs out.
TabellaLayer elabora_gradienti(const ReteNeurale& rete, uint8_t label, const TabellaLayer& A);

// Fills the hidden rows of D, from the last hidden layer down to layer 0, given its output row;
// leaves D unchanged, after saying why on standard error, when the network can't be walked or a
// table doesn't fit it.
void discesa_gradiente(const ReteNeurale& rete, const TabellaLayer& A, TabellaLayer& D);

}  // namespace classificatore
