// The program's forward pass of one sample, which checks the network first and says on standard
// error why it can't walk it.
#pragma once

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// The activation table: row l holds the outputs of layer l (sigmoide(), inference/sigmoidi.h),
// the last row the network's output. Returns an empty table, after saying why on standard error,
// for a network it can't walk or when memory for the table runs out.
TabellaLayer elabora_sigmoidi(const ReteNeurale& rete, const Immagine& campione);

}  // namespace classificatore
