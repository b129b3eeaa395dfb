#include "training/correzione.h"

#include <cassert>

#include "classificatore.h"
#include "inference/sigmoidi.h"
#include "network/forma.h"

namespace classificatore {

void aggiorna_pesi(ReteNeurale& rete, const TabellaLayer& A, const TabellaLayer& D,
                   const Immagine& campione) {
    if (!rete_percorribile(rete) || !tabella_conforme(rete, A) || !tabella_conforme(rete, D))
        return;
    // Every delta and activation predates this call, so the order of the layers is free; the
    // output layer goes first. A network of one layer has only layer 0, fed by the pixels.
    for (int32_t l = rete.numero_layer() - 1; l >= 1; --l) {
        auto& percettroni = rete.layers[l].percettroni;
        for (size_t j = 0; j < percettroni.size(); ++j)
            correggi_pesi_percettrone_double(percettroni[j], l, A, D[l][j]);
    }
    auto& primo = rete.layers[0].percettroni;
    for (size_t j = 0; j < primo.size(); ++j)
        correggi_pesi_percettrone_byte(primo[j], D[0][j], campione);
}

void correggi_pesi_percettrone_double(Percettrone& percettrone, int32_t l, const TabellaLayer& A,
                                      double delta) {
    const std::vector<double>& ingressi = A[l - 1];
    assert(ingressi.size() >= percettrone.pesi.size());
    for (size_t i = 0; i < percettrone.pesi.size(); ++i) {
        const double t = ingressi[i] * delta;  // input times delta first, then the rate
        percettrone.pesi[i] = LRE * t + percettrone.pesi[i];
    }
    percettrone.bias = LRE * delta + percettrone.bias;
}

void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    const Immagine& campione) {
    assert(percettrone.pesi.size() <= sizeof campione.pixel);
    for (size_t i = 0; i < percettrone.pesi.size(); ++i) {
        const double t = ingresso_pixel(campione.pixel[i]) * delta;
        percettrone.pesi[i] = LRE * t + percettrone.pesi[i];
    }
    percettrone.bias = LRE * delta + percettrone.bias;
}

}  // namespace classificatore
