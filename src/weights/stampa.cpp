#include "classificatore/programma/stampa.h"

#include <cstdio>

namespace classificatore {

bool stampa_pesi_rete(const ReteNeurale& rete) {
    // A failed write sets the stream's error flag for good; printing on after it would be lost.
    for (size_t i = 0; i < rete.layers.size(); ++i) {
        if (std::printf("\nLivello %zu", i) < 0) return false;
        const auto& percettroni = rete.layers[i].percettroni;
        for (size_t j = 0; j < percettroni.size(); ++j) {
            if (std::printf("\n\tPercettrone %zu", j) < 0) return false;
            const auto& pesi = percettroni[j].pesi;
            for (size_t k = 0; k < pesi.size(); ++k)
                if (std::printf("\n\t\tPeso %zu: %f", k, pesi[k]) < 0) return false;
        }
    }
    return std::printf("\n") >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace classificatore
