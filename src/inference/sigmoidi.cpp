#include "inference/sigmoidi.h"

#include <array>
#include <cassert>

#include "network/forma.h"

namespace classificatore {

double sigmoide(std::span<const double> ingressi, const Percettrone& percettrone) {
    assert(ingressi.size() >= percettrone.pesi.size());
    double s = 0.0;
    for (size_t i = 0; i < percettrone.pesi.size(); ++i) s = percettrone.pesi[i] * ingressi[i] + s;
    return attivazione(percettrone.bias + s);
}

double ingresso_pixel(uint8_t pixel) { return pixel / 255.0; }

namespace {

void riempi_sigmoidi(const ReteNeurale& rete, const Immagine& campione, TabellaLayer& attivazioni) {
    std::array<double, numero_pixel> ingressi;  // on the stack: the pass itself allocates nothing
    for (int i = 0; i < numero_pixel; ++i) ingressi[i] = ingresso_pixel(campione.pixel[i]);
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const std::span<const double> ingressi_layer =
            l == 0 ? std::span<const double>(ingressi) : attivazioni[l - 1];
        const auto& percettroni = rete.layers[l].percettroni;
        for (size_t k = 0; k < percettroni.size(); ++k)
            attivazioni[l][k] = sigmoide(ingressi_layer, percettroni[k]);
    }
}

}  // namespace

TabellaLayer elabora_sigmoidi(const ReteNeurale& rete, const Immagine& campione) {
    if (!rete_percorribile(rete)) return {};
    auto attivazioni = nuova_tabella(rete);
    if (!attivazioni) return {};
    riempi_sigmoidi(rete, campione, *attivazioni);
    return std::move(*attivazioni);
}

bool calcola_sigmoidi(const ReteNeurale& rete, const Immagine& campione, TabellaLayer& attivazioni) {
    if (!rete_percorribile(rete) || !tabella_conforme(rete, attivazioni)) return false;
    riempi_sigmoidi(rete, campione, attivazioni);
    return true;
}

}  // namespace classificatore
