// The team: threads that train each sample together, with the bits of the plain epoch. Every
// sum stays whole in one thread, in ascending order: each layer's perceptrons are split among the
// members for the forward sums, and a second copy of each layer's weights, split by input, gives
// each member whole back-propagated sums for the perceptrons it owns below. Both copies receive
// the same corrections from the same values, so they stay equal bit for bit. The narrow last
// layers are computed whole by every member on a copy of its own, which needs no waiting.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "macchina/processori.h"
#include "motore/motore.h"

namespace classificatore {

// How the team is made up; the defaults choose everything from the machine and the network.
struct OpzioniSquadra {
    int32_t membri = 0;           // 0: from the CPUs the process may use
    int32_t primo_condiviso = 0;  // first layer every member computes whole; 0: from the widths
    bool a_tempo = true;          // hand over to the engine when the team runs slower
    int64_t cedi_dopo = -1;       // >= 0: hand over to the engine after this many samples
};

// What the training of one network keeps from one epoch to the next: the engine's packed copy,
// the engine's measured pace, which the team must beat, and the size of the last team.
struct StatoSquadra {
    RiservaMotore riserva;
    double ritmo_da_solo = 0.0;  // the engine's ticks per sample, as last measured; 0 before
    int32_t membri_ultima_squadra = 0;  // the threads that trained the end of the last epoch
    int32_t fili = 0;  // at most this many members; 0: as many as the process may use
};

// Trains on the samples in order like addestra_con_motore(), with a team when it pays and the
// one-thread engine otherwise, for as long as the engine would: the caller trains on the rest
// with the plain functions. No thread outlives the call.
EsitoMotore addestra_con_squadra(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                 StatoSquadra& stato);

// For the tests and the benchmarks: while it lives, every epoch trained on this thread uses these
// options; those before come back when it goes, however the scope ends.
class SquadraForzata {
  public:
    explicit SquadraForzata(const OpzioniSquadra& opzioni);
    ~SquadraForzata();
    SquadraForzata(const SquadraForzata&) = delete;
    SquadraForzata& operator=(const SquadraForzata&) = delete;

  private:
    OpzioniSquadra prima_;
};

}  // namespace classificatore
