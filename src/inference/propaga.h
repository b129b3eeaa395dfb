// The reference forward pass for one sample of any number of pixels, on a network and a table
// whose shapes the caller has already checked: nothing here checks, prints or allocates.
#pragma once

#include <cstdint>
#include <span>

#include "classificatore/network/rete.h"

namespace classificatore {

// elabora_sigmoidi()'s table, layer 0 reading the first pixels.
void propaga(const ReteNeurale& rete, std::span<const uint8_t> pixel, TabellaLayer& A);

}  // namespace classificatore
