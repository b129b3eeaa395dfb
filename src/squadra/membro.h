// What the members share and what each member holds: where every value of the team lives.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "classificatore/dataset/campioni.h"
#include "macchina/orologio.h"
#include "motore/disposizione.h"
#include "motore/nuclei.h"
#include "squadra/cessione.h"
#include "squadra/piano.h"
#include "squadra/segnali.h"
#include "squadra/squadra.h"

namespace classificatore::squadra {

// The samples on which each size of team is timed when its size is measured: its proof and more
// after its warm-up (cessione.h).
constexpr int64_t campioni_di_misura = 500;

// One member's share of the list of layer 0's rows that a sample passes over (inchiostro.cpp),
// with no deltas: the rows of its share of the pixels, ascending.
struct alignas(64) ParteDiElenco {
    std::vector<RigaPixel, Allineato<RigaPixel>> righe;  // room for every pixel of the share
    int32_t quante = 0;
};
// The lists of the samples being read, of the next one and of the one after, being made.
constexpr size_t elenchi_in_uso = 3;

struct Membro;

// What the members share: the outputs and deltas that cross between them, the lists of layer 0's
// rows, the signals, and how the run ends.
struct Comune {
    Piano piano;
    std::unique_ptr<Segnale[]> segnali;
    std::array<Valori, 2> uscite_primo;  // layer 0's, by the parity of the sample
    std::vector<Valori> uscite;          // [l] of the split layers after layer 0
    std::vector<Valori> delta;           // [l] of the split layers 1 .. condiviso - 2
    std::array<std::unique_ptr<ParteDiElenco[]>, elenchi_in_uso> elenchi;  // [sample % 3][member]
    Campioni campioni;
    ReteNeurale* rete = nullptr;
    std::atomic<bool> guasto{false};          // a member could not take its part
    // The members go on from the copies they kept (RiservaSquadra), each checking its part
    // against the records unless `controlla` is false; `diverse` when one found a difference, or
    // a value its bound no longer allows: then every member packs again.
    bool tenute = false, controlla = true;
    std::atomic<bool> diverse{false};
    std::vector<std::unique_ptr<Membro>>* membri = nullptr;  // [member], kept by the state
    std::atomic<int64_t> ferma_a{-1};         // the sample the team stops at, untrained
    std::atomic<bool> oltre_limite{false};    // because a value went beyond the bound
    Cessione cessione;                        // member 0's: when the team gives up
    double ritmo_dopo_il_rodaggio = 0.0;      // its ticks a sample, as member 0 measured them
    int64_t cedi_dopo = -1;
    // [member]: its ticks of work in the samples, waits left out; written as it finishes.
    std::vector<uint64_t> lavoro;
    std::vector<TempiDelMembro> tempi;  // [member], with CLASSIFICATORE_TEMPI
    // Member 0's, away from what the others read at every sample.
    alignas(64) int64_t corrette = 0;
    size_t fatti = 0;
};

// A member's part of one layer.
struct StratoMembro {
    Fetta fetta;         // the tiles it owns (all of them in a layer computed whole)
    int32_t righe = 0;   // inputs of the copy by perceptron, rounded up to whole vectors
    Valori pesi;         // the copy by perceptron: its tiles (layer 0: pixel rows of its lanes)
    int32_t prima_colonna = 0, colonne = 0;  // the inputs it owns, below
    Valori per_colonna;  // the copy by input: every tile, the rows of its inputs
    Valori bias, z;      // its lanes
    Valori espanse;      // the layer's inputs in mixed form
    Valori espanse_prima;  // split layers: the last sample's, for the waiting correction
    Valori uscite, delta;  // the whole layer, where the member holds it itself
};

// A member corrects its copies by perceptron late, each in the same pass as the next sample's
// reading of it: the split layers' as their forward sums read each weight, layer 0's as it reads
// the rows of the lit pixels. The copies by input, whose sums the deltas need, are corrected on
// time.
struct Membro {
    Comune* comune = nullptr;
    int32_t indice = 0;
    std::vector<StratoMembro> strati;
    std::vector<char> in_sospeso;  // [l]: the copy by perceptron waits for its correction
    bool denso = false;  // its part of layer 0 holds a -0.0: every input is read (motore/interno.h)
    double maggiorante = 0.0;  // a bound on its values, as the engine keeps one (limite.h)
    Ingressi in_attesa;  // the inputs of the sample whose layer-0 correction waits (none: null)
    std::vector<RigaPixel> lista;
    Valori somme;
    std::vector<double> uscita;
    std::vector<char> visti;  // [member]: seen to have finished the step awaited (Arrivi)
    uint64_t attesa = 0;      // ticks spent waiting for the others in the samples
    // Its ticks per phase (CLASSIFICATORE_TEMPI): the phase being counted (-1: none), since when,
    // and its waiting then.
    TempiDelMembro tempi;
    int32_t fase = -1;
    uint64_t dal = 0, attesa_dal = 0;
};

// The member's count moves on to phase f (Fase::quante: none), the ticks since the last move
// going to the phase before, its waiting in them apart. Nothing without CLASSIFICATORE_TEMPI.
inline void passa_a([[maybe_unused]] Membro& membro, [[maybe_unused]] Fase f) {
#if CLASSIFICATORE_TEMPI
    const uint64_t ora = adesso();
    if (membro.fase >= 0) {
        const uint64_t attesa = membro.attesa - membro.attesa_dal;
        membro.tempi.attesa[membro.fase] += attesa;
        membro.tempi.lavoro[membro.fase] += ora - membro.dal - attesa;
    }
    membro.fase = f == Fase::quante ? -1 : static_cast<int32_t>(f);
    membro.dal = ora;
    membro.attesa_dal = membro.attesa;
#endif
}


// The whole output row of layer l as this member reads it.
inline const double* uscite_di(const Membro& membro, int32_t l, size_t campione) {
    const Comune& comune = *membro.comune;
    if (l == 0) return comune.uscite_primo[campione % 2].data();
    if (l < comune.piano.condiviso) return comune.uscite[l].data();
    return membro.strati[l].uscite.data();
}

// The whole delta row of layer l: shared for the split layers that another split layer reads,
// the member's own otherwise (layer 0, of which it reads only its lanes, and the layers from
// condiviso - 1 up, which it computes whole).
inline double* delta_di(Membro& membro, int32_t l) {
    Comune& comune = *membro.comune;
    if (l >= 1 && l < comune.piano.condiviso - 1) return comune.delta[l].data();
    return membro.strati[l].delta.data();
}


// Lays out the member's part of the network; false when a value is beyond the bound.
bool impacchetta_membro(Membro& membro);
// Whether the network's records still hold the member's copy by perceptron bit for bit (+0.0 and
// -0.0 differ, and NaN payloads): then its copy by input, kept equal to them, holds too. Member 0
// checks the layers computed whole as well.
bool coincide_membro(const Membro& membro, const ReteNeurale& rete);
// Writes the member's part back into the network's records.
void restituisci_membro(const Membro& membro, ReteNeurale& rete);
// The largest |value| of the member's copies; NaN when there is a NaN.
double massimo_del_membro(const Membro& membro);

// Layer 0's rows (inchiostro.cpp). The member's share of the list of the rows that sample
// `campione` passes over, for every member that lists them from the team's lists; nothing past the
// last sample.
void elenca_parte(Membro& membro, size_t campione);
// The rows that sample `campione` passes over, ascending, into membro.lista with the member's
// deltas, each with the correction of the last sample when that waits; returns how many. The
// sample's inputs then wait in in_attesa for its own correction.
int32_t righe_del_primo(Membro& membro, size_t campione, const double* delta);
// The rows whose correction waits, into membro.lista; returns how many.
int32_t righe_da_correggere(Membro& membro, const double* delta);

// Trains the member's part on sample `indice`; false when the team stopped before it.
bool allena_membro(Membro& membro, size_t indice);
// Every correction that still waits: before the values are measured or written back.
void completa(Membro& membro);

}  // namespace classificatore::squadra

namespace classificatore {

// The members' copies kept between calls, and the plan they were packed for: the next call with
// the same copies to hold (squadra::stesse_copie()) checks them instead of packing again.
struct RiservaSquadra {
    std::vector<std::unique_ptr<squadra::Membro>> membri;  // [member]
    squadra::Piano piano;
    bool valide = false;  // the last team wrote them back whole, and they equal what it wrote
};

}  // namespace classificatore
