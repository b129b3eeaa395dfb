// The weight file's bytes produced in order a buffer at a time, so that a save needs no image of
// the whole file in memory: only its buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "classificatore/network/rete.h"

namespace classificatore {

// Hands `consegna` (a callable taking std::span<const unsigned char> and returning false to stop)
// the network's encoding in consecutive pieces of at most buffer.size() bytes, which must be at
// least 8 unless the whole encoding fits. False as soon as `consegna` is.
template <typename Consegna>
bool codifica_a_pezzi(const ReteNeurale& rete, std::span<unsigned char> buffer, Consegna&& consegna) {
    size_t pieni = 0;
    auto svuota = [&] {
        const bool riuscito = consegna(std::span<const unsigned char>(buffer.data(), pieni));
        pieni = 0;
        return riuscito;
    };
    auto accoda = [&](const auto valore) {
        if (buffer.size() - pieni < sizeof valore && !svuota()) return false;
        std::memcpy(buffer.data() + pieni, &valore, sizeof valore);
        pieni += sizeof valore;
        return true;
    };
    if (!accoda(rete.numero_layer())) return false;
    for (const Layer& layer : rete.layers) {
        if (!accoda(layer.numero_percettroni())) return false;
        for (const Percettrone& percettrone : layer.percettroni) {
            if (!accoda(percettrone.numero_pesi())) return false;
            // The weights go over in runs, as many as the buffer has room for.
            std::span<const double> pesi = percettrone.pesi;
            while (!pesi.empty()) {
                const size_t posti = (buffer.size() - pieni) / sizeof(double);
                if (posti == 0) {
                    if (!svuota()) return false;
                    continue;
                }
                const size_t quanti = std::min(posti, pesi.size());
                std::memcpy(buffer.data() + pieni, pesi.data(), quanti * sizeof(double));
                pieni += quanti * sizeof(double);
                pesi = pesi.subspan(quanti);
            }
            if (!accoda(percettrone.bias)) return false;
        }
    }
    return pieni == 0 || svuota();
}

}  // namespace classificatore
