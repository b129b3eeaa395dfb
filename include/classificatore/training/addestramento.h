// The training epoch, quiet: what other programs train a network with. The program's epoch,
// which prints its accuracy line, is addestra() (programma/addestramento.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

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
// the pace the team of threads must beat, the team's threads, which wait for the next epoch),
// so that later epochs start faster. Owned by the caller: one for each network trained, used by
// one thread at a time. Any number of threads may train at once, each its own network with its
// own StatoAddestramento. Its threads touch nothing between epochs; they end when it is
// destroyed, or by themselves after about a second idle. A child of fork() may go on with a
// state it inherited: its epochs start threads of their own there.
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
    // For a caller through whose hands every change of its network passes (reti between the parts
    // of an epoch, the Python module's Rete): the network has changed only through this state's
    // epochs since the last one. The next epoch then goes on from the packed copy that epoch left
    // without reading every weight to check that the network still holds it. For the next epoch
    // only. Said of a network changed in the meantime, that epoch would train the copy and undo
    // the change: without it, every epoch checks, and an epoch in parts costs one read of the
    // network a part more.
    void rete_invariata() noexcept { invariata_ = true; }
    // How many threads trained the end of the last epoch: the team's members, or 1 when the
    // one-thread engine or the plain functions did (the team gave the epoch back, or never
    // started); 0 before the first epoch.
    int32_t membri_ultima_squadra() const;

  private:
    // The epoch's way in.
    friend struct detail::AccessoAlloStato;
    // Made at the first epoch; nothing when there is no memory for it (the plain functions then
    // train).
    StatoSquadra* interno() noexcept;
    // Whether rete_invariata() was said since the last epoch began, which it clears: each epoch
    // asks once, when it begins.
    bool prendi_invariata() noexcept { return std::exchange(invariata_, false); }

    std::unique_ptr<StatoSquadra> stato_;
    int32_t fili_ = 0;
    bool invariata_ = false;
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
