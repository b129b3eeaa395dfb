// Weight correction: applies one sample's error terms to the network.
#pragma once

#include <cstdint>
#include <span>

#include "classificatore/classificatore.h"

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// A bias after its correction by a delta at a learning rate: every path corrects biases with this
// formula.
double correzione_bias(double bias, double delta, double tasso);

// Corrects a perceptron of layer l >= 1, whose inputs are the row A[l-1].
void correggi_pesi_percettrone_double(Percettrone& percettrone, int32_t l, const TabellaLayer& A,
                                      double delta, double tasso = LRE);

// Corrects a perceptron of layer 0, whose inputs are the sample's pixels.
void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    const Immagine& campione, double tasso = LRE);
void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    std::span<const uint8_t> pixel, double tasso = LRE);

}  // namespace classificatore
