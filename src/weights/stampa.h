// The printed dump of every weight of a network, for inspection.
#pragma once

#include "network/rete.h"

namespace classificatore {

// Prints "\nLivello i", "\n\tPercettrone j" and "\n\t\tPeso k: w" for every weight, then a
// newline. Biases are not printed.
void stampa_pesi_rete(const ReteNeurale& rete);

}  // namespace classificatore
