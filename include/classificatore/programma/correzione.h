// The program's weight correction of one sample, which checks the network and the tables first
// and says on standard error why it can't walk them. Its steps are training/correzione.h's.
#pragma once

#include "classificatore/classificatore.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// Every weight moves by tasso * (input * delta), every bias by tasso * delta, from the activation
// table A and the delta table D of the same sample; layer 0 reads the sample's pixels. Leaves the
// network unchanged, after saying why on standard error, when it can't be walked or the tables
// don't fit it.
void aggiorna_pesi(ReteNeurale& rete, const TabellaLayer& A, const TabellaLayer& D,
                   const Immagine& campione, double tasso = LRE);

}  // namespace classificatore
