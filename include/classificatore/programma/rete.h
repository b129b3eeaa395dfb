// The program's network, built as the program builds it: drawn from std::rand, which the clock
// seeds, with each layer's width and the weight count printed on standard output. Quiet and from
// a generator of the caller's, crea_rete() (network/rete.h) draws the same network.
#pragma once

#include <cstdint>

#include "classificatore/network/rete.h"

namespace classificatore {

// One of the 101 values -1.0, -0.98, ..., 1.0, drawn from std::rand.
double randomico();
Percettrone inizializza_percettrone(int32_t numero_pesi);
Layer inizializza_layer(int32_t numero_percettroni, int32_t numero_pesi);
// Seeds std::srand from the clock, prints each layer's width and the weight count.
ReteNeurale inizializza_rete_neurale(int32_t numero_ingressi, int32_t numero_layer,
                                     int32_t larghezza_base, int32_t numero_uscite);
// The same with the seed given: the network the clock's version builds when the clock reads
// `seme` seconds (the seconds are truncated to 32 bits, as std::srand takes them).
ReteNeurale inizializza_rete_neurale_con_seme(int32_t numero_ingressi, int32_t numero_layer,
                                              int32_t larghezza_base, int32_t numero_uscite,
                                              uint32_t seme);

}  // namespace classificatore
