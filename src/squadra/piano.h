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
    int32_t condiviso = 0;
    int32_t ingressi = 0;  // of layer 0
    std::vector<int32_t> percettroni, larghezze;
    std::vector<std::vector<Fetta>> fette;        // [layer][member], layers below condiviso
    std::vector<std::vector<int32_t>> titolari;   // [layer]: the members that own some tile
    double ingresso_massimo = 1.0;  // of the samples (passi/limite.h), set with the rate
    double limite = 0.0;
    uint32_t passi = 0;  // synchronisation steps a sample

    int32_t tessere(size_t l) const { return larghezze[l] / nuclei->corsie; }
    // The steps: 1 when every member has packed, then per sample one for each split layer's
    // outputs and one for each split layer's deltas that another split layer reads (1 .. c - 2).
    uint32_t passo_avanti(size_t campione, int32_t l) const {
        return 2 + static_cast<uint32_t>(campione) * passi + static_cast<uint32_t>(l);
    }
    uint32_t passo_indietro(size_t campione, int32_t l) const {
        return 2 + static_cast<uint32_t>(campione) * passi +
               static_cast<uint32_t>(2 * condiviso - 2 - l);
    }
};


// The plan for this network and this many members, the kernels, rate, largest input and
// exponential already set
// in `piano`; false when no team can be made (fewer than two members own a tile of layer 0, or no
// bound keeps the values finite). condiviso > 0 forces the first layer every member computes
// whole.
bool prepara_piano(const ReteNeurale& rete, int32_t membri, int32_t condiviso, Piano& piano);

}  // namespace classificatore::squadra
