#include "network/rete.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace classificatore {

TabellaLayer tabella_per(const ReteNeurale& rete) {
    TabellaLayer tabella(rete.layers.size());
    for (size_t l = 0; l < rete.layers.size(); ++l)
        tabella[l].assign(rete.layers[l].percettroni.size(), 0.0);
    return tabella;
}

double randomico() {
    const int v = std::rand() % 101;
    // The order of the operations fixes the bits of the result.
    return v * 0.01 * 2.0 - 1.0;
}

Percettrone inizializza_percettrone(int32_t numero_pesi) {
    Percettrone percettrone;
    percettrone.pesi.resize(numero_pesi > 0 ? static_cast<size_t>(numero_pesi) : 0);
    for (double& peso : percettrone.pesi) peso = randomico();
    percettrone.bias = randomico();  // drawn after the weights
    return percettrone;
}

Layer inizializza_layer(int32_t numero_percettroni, int32_t numero_pesi) {
    Layer layer;
    layer.percettroni.reserve(numero_percettroni > 0 ? static_cast<size_t>(numero_percettroni) : 0);
    for (int32_t k = 0; k < numero_percettroni; ++k)
        layer.percettroni.push_back(inizializza_percettrone(numero_pesi));
    return layer;
}

namespace {

int32_t larghezza_layer(int32_t i, int32_t numero_layer, int32_t larghezza_base,
                        int32_t numero_uscite) {
    if (i == numero_layer - 1) return numero_uscite;
    const double quota = static_cast<double>(numero_layer - i) / numero_layer;
    return static_cast<int32_t>(larghezza_base * quota);  // truncated: 204.8 gives 204
}

}  // namespace

ReteNeurale inizializza_rete_neurale(int32_t numero_ingressi, int32_t numero_layer,
                                     int32_t larghezza_base, int32_t numero_uscite) {
    return inizializza_rete_neurale_con_seme(numero_ingressi, numero_layer, larghezza_base,
                                             numero_uscite,
                                             static_cast<uint32_t>(std::time(nullptr)));
}

ReteNeurale inizializza_rete_neurale_con_seme(int32_t numero_ingressi, int32_t numero_layer,
                                              int32_t larghezza_base, int32_t numero_uscite,
                                              uint32_t seme) {
    std::srand(seme);
    ReteNeurale rete;
    int64_t numero_parametri = 0;  // wide, so that no shape can overflow it
    for (int32_t i = 0; i < numero_layer; ++i) {
        const int32_t larghezza = larghezza_layer(i, numero_layer, larghezza_base, numero_uscite);
        std::printf("Layer %d -> percettroni: %d\n", i, larghezza);
        const int32_t ingressi = i == 0 ? numero_ingressi : rete.layers.back().numero_percettroni();
        rete.layers.push_back(inizializza_layer(larghezza, ingressi));
        numero_parametri += static_cast<int64_t>(rete.layers.back().numero_percettroni()) *
                            (ingressi > 0 ? ingressi : 0);
    }
    std::printf("Rete neurale da %" PRId64 " parametri\n", numero_parametri);
    return rete;
}

}  // namespace classificatore
