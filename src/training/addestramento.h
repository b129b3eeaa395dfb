// The training epoch and the training phase.
#pragma once

#include <cstdint>
#include <optional>

#include "dataset/dataset.h"
#include "network/rete.h"

namespace classificatore {

// How an epoch ended. A failed one said why on standard error: a network it can't walk or no
// memory for its tables (the network is then unchanged), or an accuracy line that standard
// output would not take.
enum class EsitoEpoca { imperfetta, perfetta, fallita };

// One pass over the dataset in file order: each sample is predicted with the weights as they
// stand, counted, then corrected on. Prints "Risposte corrette: N%"; an empty dataset prints 0%
// and is imperfect. Runs on the team (squadra.h) or the training engine (motore.h), which give
// the bits of addestra_semplice().
EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset);

// The same epoch: true when every sample was predicted right.
bool addestra(ReteNeurale& rete, const Dataset& dataset);

// The same epoch with the plain per-sample functions: the reference the engine must equal.
bool addestra_semplice(ReteNeurale& rete, const Dataset& dataset);

// The percentage of right answers, truncated: corrette * 100 / totale, 0 when totale is 0.
int32_t percentuale_corrette(int64_t corrette, int64_t totale);

// Up to epoche_massime epochs, stopping after the first perfect one. Returns the epochs run, or
// nothing when an epoch failed: training stops there, as there is no point in training on once
// nobody can read the accuracy lines.
std::optional<int32_t> fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset,
                                             int32_t epoche_massime);

// Flushes standard output. False, after saying why on standard error, when what was printed
// could not be written: a full disk, a closed descriptor, a reader that has gone away.
bool uscita_scritta();

}  // namespace classificatore
