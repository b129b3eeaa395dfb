// The training engine: the plain epoch's arithmetic, bit for bit, on a packed copy of the network
// with vector kernels (nuclei.h). It packs the records when it starts and writes them back when it
// stops, so the records stay the network everyone else reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dataset/dataset.h"
#include "network/rete.h"

namespace classificatore {

struct EsitoMotore {
    size_t campioni = 0;   // samples trained on, the first ones of the span
    int64_t corrette = 0;  // of which predicted right
};

// Trains on the samples in order, each predicted then corrected on, exactly as the plain epoch
// would, for as long as the engine can guarantee the plain path's bits: it takes no sample at all
// from a network it can't pack (a ragged layer 0, an empty layer, a weight beyond the bound of
// limite.h, no memory) and stops after the first sample that leaves a value beyond that bound.
// The caller trains on the rest with the plain functions. The network must be walkable.
EsitoMotore addestra_con_motore(ReteNeurale& rete, std::span<const Immagine> campioni);

// Whether the engine can lay the network out on the active kernels: no empty layer, a layer 0
// whose perceptrons all read the same pixels, and a packed copy not too big. The values are
// checked once packed.
bool di_forma_adatta(const ReteNeurale& rete);

// uscite[k] = the sigmoid of z[k] for k < n, as sigmoide() computes it from z = bias + s: the one
// place where the engine and the team (squadra.h) compute their activations.
void attiva_strato(const double* z, double* uscite, int32_t n);

}  // namespace classificatore
