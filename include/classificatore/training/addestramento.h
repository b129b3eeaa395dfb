// The training epoch and the training phase.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "classificatore/classificatore.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/errore.h"
#include "classificatore/network/forma.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// How an epoch ended. A failed one said why on standard error: a network it can't walk or no
// memory for its tables (the network is then unchanged), or an accuracy line that standard
// output would not take.
enum class EsitoEpoca { imperfetta, perfetta, fallita };

struct StatoSquadra;

// What the training of one network keeps from one epoch to the next (the engine's packed copy,
// the pace the team of threads must beat), so that later epochs start faster. Owned by the
// caller: one for each network trained, used by one thread at a time. Any number of threads may
// train at once, each its own network with its own StatoAddestramento.
class StatoAddestramento {
  public:
    StatoAddestramento();
    ~StatoAddestramento();
    StatoAddestramento(StatoAddestramento&&) noexcept;
    StatoAddestramento& operator=(StatoAddestramento&&) noexcept;

    // At most `fili` threads train each epoch given this state; 0, the default: as many as the
    // process may use (its affinity mask, capped by its cgroup's quota). Any count gives the same
    // bits. A negative count counts as 0.
    void imposta_fili(int32_t fili) noexcept;
    int32_t fili() const noexcept { return fili_; }
    // How many threads trained the end of the last epoch: the team's members, or 1 when the
    // one-thread engine or the plain functions did (the team gave the epoch back, or never
    // started); 0 before the first epoch.
    int32_t membri_ultima_squadra() const;
    // Made at the first epoch; nothing when there is no memory for it (the plain functions then
    // train).
    StatoSquadra* interno() noexcept;

  private:
    std::unique_ptr<StatoSquadra> stato_;
    int32_t fili_ = 0;
};

// The right answers of an epoch, or of an evaluation, out of the samples seen.
struct ConteggioEpoca {
    int64_t corrette = 0;
    int64_t totale = 0;
    bool perfetta() const { return totale > 0 && corrette == totale; }
};

// One epoch over the samples in order, quiet: each sample is predicted with the weights as they
// stand, counted, then corrected on at the learning rate tasso, with the bits of the plain
// functions (at tasso 0.1 those of addestra_epoca()), on the team or the engine where they can
// take the network. Refused, with the network unchanged: a network that can't be walked, layer 0
// perceptrons that don't read exactly campioni.ingressi pixels, a label that names no output, a
// rate that is not finite, or no memory for the tables.
Risultato<ConteggioEpoca> epoca_di_addestramento(ReteNeurale& rete, const Campioni& campioni,
                                                 double tasso, StatoAddestramento& stato);
// The same with a state of its own, for a single epoch.
Risultato<ConteggioEpoca> epoca_di_addestramento(ReteNeurale& rete, const Campioni& campioni,
                                                 double tasso = LRE);

// One pass over the dataset in file order: each sample is predicted with the weights as they
// stand, counted, then corrected on. Prints "Risposte corrette: N%"; an empty dataset prints 0%
// and is imperfect. Runs on the team (squadra.h) or the training engine (motore.h), which give
// the bits of addestra_semplice().
EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset);
EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset, StatoAddestramento& stato);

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
