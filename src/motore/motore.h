// The training engine: the plain epoch's arithmetic, bit for bit, on a packed copy of the network
// with vector kernels (nuclei.h). It packs the records when it starts and writes them back when it
// stops, so the records stay the network everyone else reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "classificatore/dataset/campioni.h"
#include "classificatore/network/rete.h"
#include "motore/nuclei.h"

namespace classificatore {

struct EsitoMotore {
    size_t campioni = 0;   // samples trained on, the first ones of the span
    int64_t corrette = 0;  // of which predicted right
};

// The engine's packed copy of a network, kept by the caller from one epoch to the next so that
// packing the next one reuses its memory.
struct Motore;
struct CancellaMotore {
    void operator()(Motore* motore) const;
};
using RiservaMotore = std::unique_ptr<Motore, CancellaMotore>;

// Trains on the samples in order, each predicted then corrected on at the rate tasso, exactly as
// the plain epoch would, with these kernels, for as long as the engine can guarantee the plain
// path's bits: it takes no sample at all from a network it can't pack (a ragged layer 0, an empty
// layer, a weight beyond the bound of limite.h, no memory) and stops after the first sample that
// leaves a value beyond that bound, which grows with the samples' largest |input| (a sample with a
// NaN or infinite value leaves the whole epoch to the plain functions). The caller trains on the
// rest with the plain functions. The network must be walkable, layer 0 reading at most
// campioni.ingressi inputs.
//
// The copy in `riserva` that the last call wrote back goes on as it is when the records still hold
// it, bit for bit, and it was packed for inputs at least as large as these samples'; with
// `invariata` the caller vouches that nothing has written the records since that call, and they
// are not read to check.
EsitoMotore addestra_con_motore(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                const NucleiMotore& nuclei, RiservaMotore& riserva,
                                bool invariata = false);

// The network packed for predictions only, on samples whose inputs are at most
// +-ingresso_massimo (passi/limite.h), or nothing when the engine can't take it (the caller then
// predicts with the plain functions).
RiservaMotore impacchetta_per_prevedere(const ReteNeurale& rete, const NucleiMotore& nuclei,
                                        double ingresso_massimo);

// The class previsione_softmax() gives to each sample's output row, as the plain forward pass
// computes it, into classi[i], and the row itself from uscite[i * outputs] when `uscite` is given.
// Only reads the packed network: any number of threads may predict with one at once. Allocates
// the values of one sample's pass (std::bad_alloc).
void prevedi_impacchettata(const Motore& motore, const Campioni& campioni, int32_t* classi,
                           double* uscite = nullptr);

// Whether the engine can lay the network out on these kernels: no empty layer, a layer 0 whose
// perceptrons all read the same pixels, and a packed copy not too big. The values are checked
// once packed.
bool di_forma_adatta(const ReteNeurale& rete, const NucleiMotore& nuclei);


}  // namespace classificatore
