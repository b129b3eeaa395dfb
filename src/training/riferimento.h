// The reference back-propagation and correction for one sample of any number of inputs, on a
// network and tables whose shapes the caller has already checked: nothing here checks, prints or
// allocates. The forward pass is inference/propaga.h's.
#pragma once

#include <cstdint>
#include <span>

#include "classificatore/dataset/campioni.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// elabora_gradienti()'s table for this label.
void retropropaga(const ReteNeurale& rete, uint8_t label, const TabellaLayer& A, TabellaLayer& D);

// aggiorna_pesi() at this learning rate, layer 0 reading the sample's inputs.
void correggi(ReteNeurale& rete, const TabellaLayer& A, const TabellaLayer& D,
              const Ingressi& campione, double tasso);

}  // namespace classificatore
