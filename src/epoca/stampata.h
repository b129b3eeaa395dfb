// The program's epoch as its training phase runs it, and the plain one the fast paths must equal:
// for the tests and the benchmarks, which tell the ways an epoch ends apart and compare paths.
#pragma once

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "classificatore/training/addestramento.h"

namespace classificatore {

// How an epoch ended. A failed one said why on standard error: a network it can't walk or no
// memory for its tables (the network is then unchanged), or an accuracy line that standard
// output would not take.
enum class EsitoEpoca { imperfetta, perfetta, fallita };

// addestra(), telling the ways it ends apart; with a state, the one the training phase keeps.
EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset);
EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset, StatoAddestramento& stato);

// The same epoch with the plain per-sample functions only: the reference the team and the engine
// must equal.
bool addestra_semplice(ReteNeurale& rete, const Dataset& dataset);

}  // namespace classificatore
