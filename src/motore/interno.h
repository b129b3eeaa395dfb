// The engine's records, which its files share: the packed network, one sample's pixels and the
// layer-0 corrections that wait. Private to src/motore/.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "classificatore/dataset/campioni.h"
#include "classificatore/network/rete.h"
#include "inference/propaga.h"
#include "motore/disposizione.h"
#include "motore/motore.h"
#include "motore/nuclei.h"

namespace classificatore {

// One layer in the engine's layout (nuclei.h). Padding lanes of every array stay +0.0.
struct Strato {
    int32_t percettroni = 0;
    int32_t larghezza = 0;  // percettroni rounded up to whole vectors
    int32_t righe = 0;      // layer 0: pixel rows; later layers: rows per tile
    Valori pesi, bias, z, uscite, delta;
    Valori espanse;  // the outputs in the mixed form that the layer above reads (nuclei.h)
};

// The inputs of one sample that layer 0 reads, ascending: their rows and values.
struct Pixel {
    std::vector<int32_t> indici;
    std::vector<double> valori;
    int32_t quanti = 0;
};

// How many samples the correction of a layer-0 row may wait for the next sample that lights its
// pixel, to be applied in the same pass as that sample's reading instead of a pass of its own:
// of the rows that a sample lights and the next one does not, nine in ten are lit again within
// eight samples in the MNIST test set (docs/motore.md has the figures of other choices).
constexpr int32_t turni = 8;

struct Motore {
    const NucleiMotore* nuclei = nullptr;
    double tasso = 0.1;  // the learning rate
    double limite = 0.0;
    double ingresso_massimo = 1.0;  // of the samples the network was packed for (limite.h)
    // A bound on every |weight| and |bias| (limite.h): measured when packing, then raised by each
    // sample's largest |delta| times passo_massimo(), which bounds how far a correction can move
    // a value (tasso * input * delta, whatever the roundings).
    double maggiorante = 0.0;
    bool entro_limite = true;
    bool denso = false;  // layer 0 holds a -0.0: every input is read and corrected, zeros too
    std::vector<Strato> strati;
    Pixel adesso;  // this sample's pixels
    // The samples numbered modulo turni: the layer-0 deltas of the last turni samples, and for
    // each pixel row the sample whose correction it still waits for (-1: none) and that sample's
    // input.
    int32_t turno = 0;  // this sample's
    std::array<Valori, turni> delta_del_turno;
    std::array<std::vector<int32_t>, turni> righe_del_turno;  // the rows each sample lit
    std::vector<int8_t> turno_in_sospeso;
    std::vector<double> ingresso_in_sospeso;
    std::vector<RigaPixel> lista;
    Valori somme;                // the back-propagated sums of one layer
    std::vector<double> uscita;  // a copy of the output row for the softmax
};

// Whether layer 0 reads and corrects the row of an input of this value, a pixel or a value: only
// the non-zero ones change its sums and weights, +0.0 and -0.0 alike (limite.h), unless layer 0
// holds a -0.0.
template <class T>
int32_t si_legge(const Motore& motore, T valore) {
    return static_cast<int32_t>(valore != 0) | motore.denso;  // |, not ||, which makes a branch
}
inline int32_t si_legge(const Motore& motore, const Ingressi& campione, int32_t riga) {
    return campione.valori ? si_legge(motore, campione.valori[riga])
                           : si_legge(motore, campione.pixel[riga]);
}

// The inputs of a sample that layer 0 reads among its first n (the network's), ascending:
// metti(posto, riga, ingresso) for each, and how many there are. Every input is put at the end
// of the list and only a kept one moves the end: a branch on each would be mispredicted at every
// edge of the ink. The one place of the engine where pixels and values differ (ingresso_di()).
template <class Metti>
int32_t ingressi_letti(const Motore& motore, const Ingressi& campione, int32_t n, Metti metti) {
    const auto leggi = [&](const auto* ingressi) {
        int32_t quanti = 0;
        for (int32_t i = 0; i < n; ++i) {
            metti(quanti, i, ingresso_di(ingressi, static_cast<size_t>(i)));
            quanti += si_legge(motore, ingressi[i]);
        }
        return quanti;
    };
    return campione.valori ? leggi(campione.valori) : leggi(campione.pixel);
}

// Packing (impacchetta.cpp). Lays the network out in the engine, reusing the memory of an
// earlier epoch's copy, for samples whose inputs are at most +-ingresso_massimo (limite.h);
// false when the engine can't take it (di_forma_adatta(), or a value beyond the bound of
// limite.h).
bool impacchetta(const ReteNeurale& rete, const NucleiMotore& nuclei, double ingresso_massimo,
                 Motore& motore);
// Writes the packed values back into the network's records.
void restituisci(const Motore& motore, ReteNeurale& rete);
// The largest |value| of the packed weights and biases (padding is 0); NaN when there is a NaN.
double massimo_assoluto(const Motore& motore);
// Keeps the packed copy in `riserva` for the next epoch, unless it is too big to hold on to.
void conserva(RiservaMotore motore, RiservaMotore& riserva);

// The layer-0 corrections that wait (in_sospeso.cpp). A layer-0 row's correction waits for the
// next sample that lights its pixel, at most turni samples, to be made in the same pass as that
// sample's reading of the row.
//
// The inputs of this sample that layer 0 reads (motore.adesso).
void raccogli_pixel(Motore& motore, const Ingressi& campione);
// The rows this sample reads, ascending, each with the correction it still waits for, into
// motore.lista; returns how many.
int32_t righe_da_leggere(Motore& motore);
// Before this sample's slot is reused: the corrections of the sample turni before it that still
// wait, for the rows this sample does not read.
void scadenza(Motore& motore, const Ingressi& campione);
// After this sample's back-propagation: its layer-0 correction waits for the rows it read.
void metti_in_sospeso(Motore& motore);
// Every layer-0 correction that still waits: at the end of the epoch or before the values are
// measured again.
void completa_correzione(Motore& motore);

}  // namespace classificatore
