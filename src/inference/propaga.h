// The reference forward pass for one sample of any number of inputs, pixels or values, on a
// network and a table whose shapes the caller has already checked: nothing here checks, prints or
// allocates.
#pragma once

#include <cstdint>
#include <span>

#include "classificatore/dataset/campioni.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// Input i of layer 0, from a sample of pixels (pixel / 255.0, through the pixel table) or of
// values (as it is): the one place where the two differ, for every path that reads a sample.
inline double ingresso_di(const uint8_t* pixel, size_t i) { return ingresso_pixel(pixel[i]); }
inline double ingresso_di(const double* valori, size_t i) { return valori[i]; }

// elabora_sigmoidi()'s table, layer 0 reading the sample's first inputs.
void propaga(const ReteNeurale& rete, const Ingressi& campione, TabellaLayer& A);

}  // namespace classificatore
