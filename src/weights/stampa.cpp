#include "weights/stampa.h"

#include <cstdio>

namespace classificatore {

void stampa_pesi_rete(const ReteNeurale& rete) {
    for (size_t i = 0; i < rete.layers.size(); ++i) {
        std::printf("\nLivello %zu", i);
        const auto& percettroni = rete.layers[i].percettroni;
        for (size_t j = 0; j < percettroni.size(); ++j) {
            std::printf("\n\tPercettrone %zu", j);
            const auto& pesi = percettroni[j].pesi;
            for (size_t k = 0; k < pesi.size(); ++k) std::printf("\n\t\tPeso %zu: %f", k, pesi[k]);
        }
    }
    std::printf("\n");
}

}  // namespace classificatore
