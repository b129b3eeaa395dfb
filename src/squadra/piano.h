// The team's plan: which member owns which tiles of each layer, and the steps of a sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "motore/nuclei.h"
#include "classificatore/network/rete.h"
#include "numerica/vie.h"

namespace classificatore::squadra {

// The doubles of a cache line.
constexpr int32_t valori_per_linea = 64 / sizeof(double);

inline int32_t tessere_per_linea(const NucleiMotore& nuclei) {
    return std::max(1, valori_per_linea / nuclei.corsie);
}
inline int32_t linee_di(int32_t tessere, int32_t per_linea) {
    return (tessere + per_linea - 1) / per_linea;
}

// A contiguous run of a layer's tiles, of V perceptrons each: the one place where a slice's tiles
// become perceptrons.
struct Fetta {
    int32_t prima = 0;   // the first tile
    int32_t quante = 0;  // how many

    int32_t primo_percettrone(int32_t V) const { return prima * V; }
    int32_t corsie(int32_t V) const { return quante * V; }  // padding lanes included
    int32_t fine(int32_t V) const { return (prima + quante) * V; }
    // Its perceptrons that the layer, of `percettroni`, really has.
    int32_t reali(int32_t V, int32_t percettroni) const {
        return std::min(corsie(V), percettroni - primo_percettrone(V));
    }
};

// What every member knows of the network and of who owns what. Layers below `condiviso` are split
// among the members by tiles; the others every member computes whole on a copy of its own.
struct Piano {
    const NucleiMotore* nuclei = nullptr;
    double tasso = 0.1;  // the learning rate
    Istruzioni via = Istruzioni::base;  // the caller's way of the exponential, for every member
    int32_t membri = 0;
    // [member]: the share of each split layer's lines it owns, of any scale, set before the plan
    // is made (by measured speed); empty, or not one a member, for even shares. Who owns which
    // perceptron never changes the order of a sum, so any shares give the same bits.
    std::vector<double> quote;
    int32_t condiviso = 0;
    int32_t ingressi = 0;  // of layer 0
    std::vector<int32_t> percettroni, larghezze;
    std::vector<std::vector<Fetta>> fette;        // [layer][member], layers below condiviso
    std::vector<std::vector<int32_t>> titolari;   // [layer]: the members that own some tile
    double ingresso_massimo = 1.0;  // of the samples (passi/limite.h), set with the rate
    double limite = 0.0;
    uint32_t passi = 0;  // synchronisation steps a sample

    // The first of the pixels that member m lists for the team (membri for the end).
    int32_t primo_pixel(int32_t m) const {
        return static_cast<int32_t>(int64_t{ingressi} * m / membri);
    }
    int32_t tessere(size_t l) const { return larghezze[l] / nuclei->corsie; }
    // Slices are whole cache lines of the shared rows, so that no two members write one line:
    // on the 4- and 2-lane paths a line holds several tiles' values.
    int32_t tessere_per_linea() const { return classificatore::squadra::tessere_per_linea(*nuclei); }
    // Layer l's runs of tiles that fill a line (the last may fill it in part).
    int32_t linee(size_t l) const { return linee_di(tessere(l), tessere_per_linea()); }
    // The steps: 1 when every member has packed its copies, or checked those it kept, 2 when
    // those that had to have packed them again; then per sample one for each split layer's
    // outputs and one for each split layer's deltas that another split layer reads (1 .. c - 2).
    uint32_t passo_avanti(size_t campione, int32_t l) const {
        return 3 + static_cast<uint32_t>(campione) * passi + static_cast<uint32_t>(l);
    }
    uint32_t passo_indietro(size_t campione, int32_t l) const {
        return 3 + static_cast<uint32_t>(campione) * passi +
               static_cast<uint32_t>(2 * condiviso - 2 - l);
    }
};


// Whether the two plans give every member the same copies to hold: the same kernels, network
// shape, members and slices (the shares that made them aside).
bool stesse_copie(const Piano& a, const Piano& b);

// The most members a team can have on this network: one line of layer 0 each.
int32_t membri_possibili(const ReteNeurale& rete, const NucleiMotore& nuclei);

// The plan for this network and this many members, the kernels, rate, largest input and
// exponential already set in `piano`; false when no team can be made (fewer than two members own
// a line of layer 0, or no bound keeps the values finite). condiviso > 0 forces the first layer
// every member computes whole.
bool prepara_piano(const ReteNeurale& rete, int32_t membri, int32_t condiviso, Piano& piano);

}  // namespace classificatore::squadra
