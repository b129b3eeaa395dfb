// The team: threads that train each sample together, with the bits of the plain epoch. Every
// sum stays whole in one thread, in ascending order: each layer's perceptrons are split among the
// members for the forward sums, and a second copy of each layer's weights, split by input, gives
// each member whole back-propagated sums for the perceptrons it owns below. Both copies receive
// the same corrections from the same values, so they stay equal bit for bit. The narrow last
// layers are computed whole by every member on a copy of its own, which needs no waiting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
    bool bilancia = true;         // slices by the members' speeds measured in the last epoch
    std::vector<double> quote{};  // [member]: these shares of every split layer, not measured ones
};

// The phases of a sample in which a team member counts its ticks, in a build with
// CLASSIFICATORE_TEMPI: layer 0, its share of the next list of layer 0's rows, the split layers
// forward (with the wait for layer 0), the layers computed whole, the split layers back, and the
// bound with the biases of layer 0.
enum class Fase : int32_t { primo, elenco, avanti, intero, indietro, limite, quante };
inline constexpr size_t numero_fasi = static_cast<size_t>(Fase::quante);

// A member's ticks in each phase over a run: its work, and apart from it what it waited for the
// others inside the phase.
struct TempiDelMembro {
    std::array<uint64_t, numero_fasi> lavoro{}, attesa{};
};

class SquadraViva;
struct RiservaSquadra;

// What the training of one network keeps from one epoch to the next: the engine's packed copy,
// the engine's measured pace, which the team must beat, the size of the last team, and the
// threads of its members, which wait for the next call between calls.
struct StatoSquadra {
    StatoSquadra();
    ~StatoSquadra();
    StatoSquadra(StatoSquadra&&) noexcept;
    StatoSquadra& operator=(StatoSquadra&&) noexcept;

    RiservaMotore riserva;
    // Made by the first call that runs a team (squadra/viva.h); its threads end when the state
    // goes, or idle.
    std::unique_ptr<SquadraViva> viva;
    // The members' copies the last team wrote back, for the next with the same plan (membro.h).
    std::unique_ptr<RiservaSquadra> copie;
    int64_t impacchettate = 0;  // the teams whose members packed their copies (for the tests)
    double ritmo_da_solo = 0.0;  // the engine's ticks per sample, as last measured; 0 before
    int32_t membri_ultima_squadra = 0;  // the threads that trained the end of the last epoch
    int32_t fili = 0;  // at most this many members; 0: as many as the process may use
    // The caller vouches that the network has changed only through this state's epochs since the
    // last one (for the next epoch only); and whether the engine's write-back was the last thing
    // that wrote the records. With both, the engine goes on from its copy without reading them.
    bool invariata = false;
    bool scritta_dal_motore = false;
    // The same for the team's write-back, whose members then go on from the copies they kept.
    bool scritta_dalla_squadra = false;
    // The team's size as measured on this machine (0: to measure in the next epoch that runs a
    // team), its ticks per sample then, and the most members it was chosen among.
    int32_t membri_scelti = 0;
    double ritmo_squadra = 0.0;
    int32_t tetto_misurato = 0;
    // Epochs the engine trains alone before the next measurement, and how many the next time no
    // size beats it.
    int32_t epoche_senza_squadra = 0;
    int32_t pausa_dopo_misura = 1;
    // [member]: the shares that balance the members' work, as the last team measured them.
    std::vector<double> quote;
    // [member]: the last team's ticks per phase, over so many samples (CLASSIFICATORE_TEMPI).
    std::vector<TempiDelMembro> tempi;
    size_t campioni_dei_tempi = 0;
};

// Trains on the samples in order like addestra_con_motore(), with a team when it pays and the
// one-thread engine otherwise, for as long as the engine would: the caller trains on the rest
// with the plain functions. The team's threads outlive the call only in `stato`, parked: they
// touch nothing of the call's after it returns, and end with the state, or idle.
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
