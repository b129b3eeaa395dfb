// The training epoch, quiet: what other programs train a network with. The program's epoch,
// which prints its accuracy line, is addestra() (programma/addestramento.h).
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

struct StatoSquadra;
namespace detail {
struct AccessoAlloStato;
}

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

    // How many threads trained the last epoch together; 0 when no team ran.
    int32_t membri_ultima_squadra() const;

  private:
    // The epoch's way in.
    friend struct detail::AccessoAlloStato;
    // Made at the first epoch; nothing when there is no memory for it (the plain functions then
    // train).
    StatoSquadra* interno() noexcept;

    std::unique_ptr<StatoSquadra> stato_;
};

// The right answers of an epoch, or of an evaluation, out of the samples seen.
struct ConteggioEpoca {
    int64_t corrette = 0;
    int64_t totale = 0;
    bool perfetta() const { return totale > 0 && corrette == totale; }
};

// One epoch over the samples in order, quiet: each sample is predicted with the weights as they
// stand, counted, then corrected on at the learning rate tasso, with the bits of the plain
// functions (at tasso 0.1 those of addestra()), on the team or the engine where they can
// take the network. Refused, with the network unchanged: a network that can't be walked, layer 0
// perceptrons that don't read exactly campioni.ingressi pixels, a label that names no output, a
// rate that is not finite, or no memory for the tables.
Risultato<ConteggioEpoca> epoca_di_addestramento(ReteNeurale& rete, const Campioni& campioni,
                                                 double tasso, StatoAddestramento& stato);
// The same with a state of its own, for a single epoch.
Risultato<ConteggioEpoca> epoca_di_addestramento(ReteNeurale& rete, const Campioni& campioni,
                                                 double tasso = LRE);

// The percentage of right answers, truncated: corrette * 100 / totale, 0 when totale is 0.
int32_t percentuale_corrette(int64_t corrette, int64_t totale);

}  // namespace classificatore
