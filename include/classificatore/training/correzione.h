// Weight correction, a perceptron at a time: one sample's error term applied to its weights and
// bias. The whole network's correction is aggiorna_pesi() (programma/correzione.h).
#pragma once

#include <cstdint>
#include <span>

#include "classificatore/classificatore.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// Corrects a perceptron of layer l >= 1, whose inputs are the row A[l-1].
void correggi_pesi_percettrone_double(Percettrone& percettrone, int32_t l, const TabellaLayer& A,
                                      double delta, double tasso = LRE);

// Corrects a perceptron of layer 0, whose inputs are the sample's pixels.
void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    const Immagine& campione, double tasso = LRE);
void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    std::span<const uint8_t> pixel, double tasso = LRE);

}  // namespace classificatore
