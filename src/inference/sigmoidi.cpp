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

// sigmoide() of a perceptron of layer 0, each pixel scaled as it is read: the same products.
double sigmoide_dai_pixel(std::span<const uint8_t> pixel, const Percettrone& percettrone) {
    assert(pixel.size() >= percettrone.pesi.size());
    double s = 0.0;
    for (size_t i = 0; i < percettrone.pesi.size(); ++i)
        s = percettrone.pesi[i] * ingresso_pixel(pixel[i]) + s;
    return attivazione(percettrone.bias + s);
}

}  // namespace

void propaga(const ReteNeurale& rete, std::span<const uint8_t> pixel, TabellaLayer& attivazioni) {
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const auto& percettroni = rete.layers[l].percettroni;
        for (size_t k = 0; k < percettroni.size(); ++k)
            attivazioni[l][k] = l == 0 ? sigmoide_dai_pixel(pixel, percettroni[k])
                                       : sigmoide(attivazioni[l - 1], percettroni[k]);
    }
}

TabellaLayer elabora_sigmoidi(const ReteNeurale& rete, const Immagine& campione) {
    if (!rete_percorribile(rete)) return {};
    auto attivazioni = nuova_tabella(rete);
    if (!attivazioni) return {};
    propaga(rete, campione.pixel, *attivazioni);
    return std::move(*attivazioni);
}

}  // namespace classificatore
