// The reference forward pass: each perceptron's sum in ascending order, then its sigmoid. The
// engine, the team and the evaluation must give these bits; read this first.
#include "classificatore/inference/sigmoidi.h"

#include <array>
#include <cassert>

#include "classificatore/network/forma.h"
#include "classificatore/programma/forma.h"
#include "classificatore/programma/sigmoidi.h"
#include "inference/propaga.h"
#include "network/tabelle.h"

namespace classificatore {

double sigmoide(std::span<const double> ingressi, const Percettrone& percettrone) {
    assert(ingressi.size() >= percettrone.pesi.size());
    double s = 0.0;
    for (size_t i = 0; i < percettrone.pesi.size(); ++i) s = percettrone.pesi[i] * ingressi[i] + s;
    return attivazione(percettrone.bias + s);
}

namespace {

// sigmoide() of a perceptron of layer 0, each input read as it comes: the same products.
template <class T>
double sigmoide_del_primo(const T* campione, const Percettrone& percettrone) {
    double s = 0.0;
    for (size_t i = 0; i < percettrone.pesi.size(); ++i)
        s = percettrone.pesi[i] * ingresso_di(campione, i) + s;
    return attivazione(percettrone.bias + s);
}

template <class T>
void propaga_da(const ReteNeurale& rete, const T* campione, TabellaLayer& attivazioni) {
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const auto& percettroni = rete.layers[l].percettroni;
        for (size_t k = 0; k < percettroni.size(); ++k)
            attivazioni[l][k] = l == 0 ? sigmoide_del_primo(campione, percettroni[k])
                                       : sigmoide(attivazioni[l - 1], percettroni[k]);
    }
}

}  // namespace

void propaga(const ReteNeurale& rete, const Ingressi& campione, TabellaLayer& attivazioni) {
    assert(rete.layers.empty() || rete.layers[0].percettroni.empty() ||
           campione.numero >= rete.layers[0].percettroni[0].pesi.size());
    if (campione.valori)
        propaga_da(rete, campione.valori, attivazioni);
    else
        propaga_da(rete, campione.pixel, attivazioni);
}

TabellaLayer elabora_sigmoidi(const ReteNeurale& rete, const Immagine& campione) {
    if (!rete_percorribile(rete)) return {};
    auto attivazioni = nuova_tabella(rete);
    if (!attivazioni) return {};
    propaga_da(rete, campione.pixel, *attivazioni);
    return std::move(*attivazioni);
}

}  // namespace classificatore
