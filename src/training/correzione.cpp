// The reference weight correction: each weight and bias corrected as written, one at a time. The
// engine and the team must give these bits; read this first.
#include "classificatore/training/correzione.h"

#include <cassert>

#include "classificatore/classificatore.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/network/forma.h"
#include "classificatore/programma/correzione.h"
#include "classificatore/programma/forma.h"
#include "inference/propaga.h"
#include "network/tabelle.h"
#include "passi/formule.h"
#include "training/riferimento.h"

namespace classificatore {

void aggiorna_pesi(ReteNeurale& rete, const TabellaLayer& A, const TabellaLayer& D,
                   const Immagine& campione, double tasso) {
    if (!rete_percorribile(rete) || !tabella_conforme(rete, A) || !tabella_conforme(rete, D))
        return;
    correggi(rete, A, D, Ingressi{campione.pixel, nullptr, sizeof campione.pixel}, tasso);
}

namespace {

// Layer 0's weights corrected from the sample's inputs (ingresso_di()).
template <class T>
void correggi_primo(Percettrone& percettrone, double delta, const T* campione, double tasso) {
    for (size_t i = 0; i < percettrone.pesi.size(); ++i)
        percettrone.pesi[i] =
            passi::passo_peso(percettrone.pesi[i], ingresso_di(campione, i), delta, tasso);
    percettrone.bias = passi::correzione_bias(percettrone.bias, delta, tasso);
}

}  // namespace

void correggi(ReteNeurale& rete, const TabellaLayer& A, const TabellaLayer& D,
              const Ingressi& campione, double tasso) {
    // Every delta and activation predates this call, so the order of the layers is free; the
    // output layer goes first. A network of one layer has only layer 0, fed by the inputs.
    for (int32_t l = rete.numero_layer() - 1; l >= 1; --l) {
        auto& percettroni = rete.layers[l].percettroni;
        for (size_t j = 0; j < percettroni.size(); ++j)
            correggi_pesi_percettrone_double(percettroni[j], l, A, D[l][j], tasso);
    }
    auto& primo = rete.layers[0].percettroni;
    for (size_t j = 0; j < primo.size(); ++j) {
        assert(primo[j].pesi.size() <= campione.numero);
        if (campione.valori)
            correggi_primo(primo[j], D[0][j], campione.valori, tasso);
        else
            correggi_primo(primo[j], D[0][j], campione.pixel, tasso);
    }
}

void correggi_pesi_percettrone_double(Percettrone& percettrone, int32_t l, const TabellaLayer& A,
                                      double delta, double tasso) {
    const std::vector<double>& ingressi = A[l - 1];
    assert(ingressi.size() >= percettrone.pesi.size());
    for (size_t i = 0; i < percettrone.pesi.size(); ++i)  // input times delta first, then the rate
        percettrone.pesi[i] = passi::passo_peso(percettrone.pesi[i], ingressi[i], delta, tasso);
    percettrone.bias = passi::correzione_bias(percettrone.bias, delta, tasso);
}

void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    const Immagine& campione, double tasso) {
    correggi_pesi_percettrone_byte(percettrone, delta, campione.pixel, tasso);
}

void correggi_pesi_percettrone_byte(Percettrone& percettrone, double delta,
                                    std::span<const uint8_t> pixel, double tasso) {
    assert(percettrone.pesi.size() <= pixel.size());
    correggi_primo(percettrone, delta, pixel.data(), tasso);
}

}  // namespace classificatore
