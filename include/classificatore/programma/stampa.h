// The printed dump of every weight of a network, for inspection.
#pragma once

#include "classificatore/network/rete.h"

namespace classificatore {

// Prints "\nLivello i", "\n\tPercettrone j" and "\n\t\tPeso k: w" for every weight, then a
// newline, and flushes standard output. Biases are not printed. False, with errno set, when any
// of it could not be written (a full disk, a closed descriptor, a reader gone): it stops there.
bool stampa_pesi_rete(const ReteNeurale& rete);

}  // namespace classificatore
