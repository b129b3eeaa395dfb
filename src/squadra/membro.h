// What the members share and what each member holds: where every value of the team lives.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "classificatore/dataset/campioni.h"
#include "motore/disposizione.h"
#include "motore/nuclei.h"
#include "squadra/piano.h"
#include "squadra/segnali.h"

namespace classificatore::squadra {

// The samples over which the team must prove faster than the engine, in each epoch, and by how
// much: a team about as fast as the engine (two CPUs on a machine whose threads wait long for
// each other) would burn twice the CPU time for nothing, and the noise of so short a measurement
// would let it run slower half the time.
constexpr int64_t campioni_di_prova = 200;
constexpr double quota_di_prova = 0.9;  // of the engine's time for as many samples
// After them, the team times each stretch of this many (e_lenta()).
constexpr int64_t campioni_per_controllo = 1000;

// What the members share: the outputs and deltas that cross between them, the signals, and how
// the run ends.
struct Comune {
    Piano piano;
    std::unique_ptr<Segnale[]> segnali;
    std::array<Valori, 2> uscite_primo;  // layer 0's, by the parity of the sample
    std::vector<Valori> uscite;          // [l] of the split layers after layer 0
    std::vector<Valori> delta;           // [l] of the split layers 1 .. condiviso - 2
    Campioni campioni;
    ReteNeurale* rete = nullptr;
    std::atomic<bool> guasto{false};          // a member could not take its part
    std::atomic<int64_t> ferma_a{-1};         // the sample the team stops at, untrained
    std::atomic<bool> oltre_limite{false};    // because a value went beyond the bound
    uint64_t inizio = 0;                      // the ticks when the team started
    int64_t prova = 0;                        // the samples of its proof; 0: it never gives up
    double ritmo = 0.0;                       // the engine's ticks a sample
    uint64_t inizio_tratto = 0;               // of the stretch of samples being timed
    int64_t cedi_dopo = -1;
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
    Valori uscite, delta;  // the whole layer, where the member holds it itself
};

// A member corrects its copies by perceptron late: each split layer's just before the next
// sample reads it, while it waits for the other members, and layer 0's in the same pass as the
// next sample's reading of it. The copies by input, whose sums the deltas need, are corrected on
// time.
struct Membro {
    Comune* comune = nullptr;
    int32_t indice = 0;
    std::vector<StratoMembro> strati;
    std::vector<char> in_sospeso;  // [l]: the copy by perceptron waits for its correction
    bool denso = false;  // its part of layer 0 holds a -0.0: every input is read (motore/interno.h)
    double maggiorante = 0.0;  // a bound on its values, as the engine keeps one (limite.h)
    std::vector<double> in_attesa;  // [input]: the last sample's, nessun_ingresso for an unlit one
    std::vector<RigaPixel> lista;
    Valori somme;
    std::vector<double> uscita;
    std::vector<char> visti;  // [member]: seen to have finished the step awaited (Arrivi)
};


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
// Writes the member's part back into the network's records.
void restituisci_membro(const Membro& membro, ReteNeurale& rete);
// The largest |value| of the member's copies; NaN when there is a NaN.
double massimo_del_membro(const Membro& membro);

// Trains the member's part on sample `indice`; false when the team stopped before it.
bool allena_membro(Membro& membro, size_t indice);
// Every correction that still waits: before the values are measured or written back.
void completa(Membro& membro);

}  // namespace classificatore::squadra
