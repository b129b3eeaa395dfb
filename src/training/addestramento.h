// The training epoch and the training phase.
#pragma once

#include <cstdint>

#include "dataset/dataset.h"
#include "network/rete.h"

// One pass over the dataset in file order: each sample is predicted with the weights as they
// stand, counted, then corrected on. Prints "Risposte corrette: N%" and returns true when every
// sample was predicted right. An empty dataset prints 0% and returns false; a network it can't
// walk is refused with a message on standard error and left unchanged.
// Runs on the team (squadra.h) or the training engine (motore.h), which give the bits of
// addestra_semplice().
bool addestra(ReteNeurale& rete, const Dataset& dataset);

// The same epoch with the plain per-sample functions: the reference the engine must equal.
bool addestra_semplice(ReteNeurale& rete, const Dataset& dataset);

// The percentage of right answers, truncated: corrette * 100 / totale, 0 when totale is 0.
int32_t percentuale_corrette(int64_t corrette, int64_t totale);

// Up to epoche_massime epochs, stopping after the first perfect one. Returns the epochs run.
int32_t fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset, int32_t epoche_massime);
