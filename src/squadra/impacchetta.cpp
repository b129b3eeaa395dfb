// Packing: each member's copies of its part of the network, and writing them back.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "passi/limite.h"
#include "passi/strati.h"
#include "squadra/membro.h"

namespace classificatore::squadra {

namespace {

double massimo_di(const Valori& valori) { return massimo_assoluto_di(valori.data(), valori.size()); }


// Copies layer l from the records into the member's own arrays. Vectors are sized in whole lanes
// (proprie) but filled only for perceptrons that exist (reali), so padding lanes start at 0 and
// add nothing to the measured maximum.
void prepara_strato_del_membro(Membro& membro, const ReteNeurale& rete, int32_t l) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    const int32_t V = nuclei.corsie, G = nuclei.gruppo;
    const bool diviso = l < piano.condiviso;
    StratoMembro& strato = membro.strati[l];
    strato.fetta = diviso ? piano.fette[l][membro.indice] : Fetta{0, piano.tessere(l)};
    const int32_t k0 = strato.fetta.primo_percettrone(V), proprie = strato.fetta.corsie(V);
    const int32_t reali = strato.fetta.reali(V, piano.percettroni[l]);
    const auto& percettroni = rete.layers[l].percettroni;
    strato.bias.assign(proprie, 0.0);
    strato.z.assign(proprie, 0.0);
    for (int32_t k = 0; k < reali; ++k) strato.bias[k] = percettroni[k0 + k].bias;
    if (!diviso) strato.uscite.assign(piano.larghezze[l], 0.0);
    // Allocated just where delta_di() returns the member's own row. With condiviso = 4 that is
    // layer 0 and layers 3 and up; layers 1 and 2 use the rows in Comune.
    if (!diviso || l == 0 || l == piano.condiviso - 1) strato.delta.assign(piano.larghezze[l], 0.0);
    if (l == 0) {
        strato.righe = piano.ingressi;
        strato.pesi.assign(static_cast<size_t>(strato.righe) * proprie, 0.0);
        passi::per_ogni_peso_del_primo(percettroni, k0, reali, strato.righe, strato.pesi.data(),
                                       proprie, [](double peso, double& impacchettato) {
                                           impacchettato = peso;
                                       });
        return;
    }
    const int32_t sotto = piano.percettroni[l - 1];
    strato.righe = piano.larghezze[l - 1];
    // Each group of G inputs takes one vector of V: 16 rows with G = 4 and V = 8 need 32 doubles.
    strato.espanse.assign(static_cast<size_t>(strato.righe / G) * V, 0.0);
    strato.pesi.assign(static_cast<size_t>(strato.fetta.quante) * strato.righe * V, 0.0);
    for (int32_t k = 0; k < reali; ++k)
        for (int32_t j = 0; j < sotto; ++j)
            strato.pesi[posto_in_tessere(strato.righe, nuclei, k, j)] = percettroni[k0 + k].pesi[j];
    // A layer computed whole needs no copy by input: indietro_intero() takes its sums from pesi,
    // which holds every tile.
    if (!diviso) return;
    strato.espanse_prima.assign(strato.espanse.size(), 0.0);
    // The member's own slice of the layer below, so that indietro_diviso() sums exactly the deltas
    // its perceptrons there need.
    const Fetta colonne = piano.fette[l - 1][membro.indice];
    strato.prima_colonna = colonne.primo_percettrone(V);
    strato.colonne = colonne.corsie(V);
    // Leaves out padding inputs: with 30 perceptrons below, a slice of 8 from 24 has only 6 real
    // ones.
    const int32_t j_reali = std::min(strato.colonne, sotto - strato.prima_colonna);
    strato.per_colonna.assign(static_cast<size_t>(piano.tessere(l)) * strato.colonne * V, 0.0);
    // Here k runs over the whole layer, not the member's slice as in pesi. A split weight thus
    // lives twice, by its perceptron's owner and by its input's owner, and both copies must get
    // the same corrections.
    for (int32_t k = 0; k < piano.percettroni[l]; ++k)
        for (int32_t j = 0; j < j_reali; ++j)
            strato.per_colonna[posto_in_tessere(strato.colonne, nuclei, k, j)] =
                percettroni[k].pesi[strato.prima_colonna + j];
}

}  // namespace

// Reads the copies as they stand, so corrections still waiting must be applied first, as
// allena_membro() does through completa(). per_colonna counts too, since it holds weights of
// perceptrons that other members own.
double massimo_del_membro(const Membro& membro) {
    double massimo = 0.0;
    for (const StratoMembro& strato : membro.strati)
        for (const Valori* valori : {&strato.pesi, &strato.per_colonna, &strato.bias})
            massimo = maggiore(massimo, massimo_di(*valori));
    return massimo;
}

// Lays out the member's part; false when a value is beyond the bound.
bool impacchetta_membro(Membro& membro) {
    const Comune& comune = *membro.comune;
    const Piano& piano = comune.piano;
    const int32_t L = static_cast<int32_t>(piano.percettroni.size());
    membro.strati.resize(L);
    for (int32_t l = 0; l < L; ++l) prepara_strato_del_membro(membro, *comune.rete, l);
    // An update by a zero product can turn -0.0 into +0.0, so passing over the rows of zero inputs
    // could change bits; righe_del_primo() then lists every input.
    membro.denso = ha_meno_zero(membro.strati[0].pesi.data(), membro.strati[0].pesi.size());
    membro.in_sospeso.assign(L, 0);
    // With no inputs waiting and every in_sospeso at 0, the first sample is read without
    // correcting anything.
    membro.in_attesa = {};
    membro.lista.resize(piano.ingressi);
    // One scratch row serves the forward and backward sums of each layer in turn, hence the widest
    // layer's size.
    membro.somme.assign(*std::max_element(piano.larghezze.begin(), piano.larghezze.end()), 0.0);
    membro.uscita.resize(piano.percettroni.back());
    membro.visti.resize(piano.membri);
    membro.maggiorante = massimo_del_membro(membro);
    return std::fabs(membro.maggiorante) <= piano.limite;  // false for NaN
}

namespace {

// Every value the member holds in the records' place, once: each bias and weight of the
// perceptrons it owns (of the layers computed whole, member 0 only), as visita(record, packed),
// the record's value as `rete` gives it (a reference to write, or to read).
template <class Rete, class Visita>
void per_ogni_valore_del_membro(const Membro& membro, Rete& rete, Visita&& visita) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    const int32_t V = nuclei.corsie;
    for (size_t l = 0; l < membro.strati.size(); ++l) {
        const bool diviso = static_cast<int32_t>(l) < piano.condiviso;
        // Every member holds these layers whole, so letting member 0 alone visit them keeps two
        // members from writing the same record.
        if (!diviso && membro.indice != 0) continue;
        const StratoMembro& strato = membro.strati[l];
        const int32_t k0 = strato.fetta.primo_percettrone(V), proprie = strato.fetta.corsie(V);
        const int32_t reali = strato.fetta.reali(V, piano.percettroni[l]);
        auto& percettroni = rete.layers[l].percettroni;
        for (int32_t k = 0; k < reali; ++k) visita(percettroni[k0 + k].bias, strato.bias[k]);
        if (l == 0) {
            passi::per_ogni_peso_del_primo(percettroni, k0, reali, strato.righe, strato.pesi.data(),
                                           proprie, visita);
            continue;
        }
        for (int32_t k = 0; k < reali; ++k) {
            auto& percettrone = percettroni[k0 + k];
            // Bounded by the record's own weights, not by strato.righe, which is rounded up and
            // includes padding rows.
            for (int32_t j = 0; j < percettrone.numero_pesi(); ++j)
                visita(percettrone.pesi[j], strato.pesi[posto_in_tessere(strato.righe, nuclei, k, j)]);
        }
    }
}

}  // namespace

bool coincide_membro(const Membro& membro, const ReteNeurale& rete) {
    // Comparing bits instead of values tells +0.0 from -0.0, whose XOR leaves the sign bit, and
    // lets a NaN match itself, which == would not.
    const auto bit = [](double valore) { return __builtin_bit_cast(uint64_t, valore); };
    // Every difference gathered without a branch, as the engine checks.
    uint64_t diversi = 0;
    per_ogni_valore_del_membro(membro, rete, [&](double valore, double impacchettato) {
        diversi |= bit(valore) ^ bit(impacchettato);
    });
    return diversi == 0;
}

// Writes from pesi and never from per_colonna, so completa() must come first: otherwise the
// records would lack the last sample's correction wherever in_sospeso is still set.
void restituisci_membro(const Membro& membro, ReteNeurale& rete) {
    per_ogni_valore_del_membro(membro, rete, [](double& valore, double impacchettato) {
        valore = impacchettato;
    });
}

}  // namespace classificatore::squadra
