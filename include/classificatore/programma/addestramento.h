// The program's training, printed: the epoch with its accuracy line, the training phase of up to
// a number of epochs, and the flush that tells whether what was printed was written.
#pragma once

#include <cstdint>
#include <optional>

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// One pass over the dataset in file order: each sample is predicted with the weights as they
// stand, counted, then corrected on. Prints "Risposte corrette: N%" (percentuale_corrette(),
// training/addestramento.h); an empty dataset prints 0% and is imperfect. True when every sample
// was predicted right. Runs on the team or the training engine where they can take the network,
// with the bits of the plain functions; false, after saying why on standard error, for a network
// it can't walk, no memory for its tables (the network is then unchanged), or an accuracy line
// that standard output would not take.
bool addestra(ReteNeurale& rete, const Dataset& dataset);

// Up to epoche_massime epochs, stopping after the first perfect one. Returns the epochs run, or
// nothing when an epoch failed: training stops there, as there is no point in training on once
// nobody can read the accuracy lines.
std::optional<int32_t> fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset,
                                             int32_t epoche_massime);

// Flushes standard output. False, after saying why on standard error, when what was printed
// could not be written: a full disk, a closed descriptor, a reader that has gone away.
bool uscita_scritta();

}  // namespace classificatore
