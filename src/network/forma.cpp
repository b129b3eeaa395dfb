#include "classificatore/network/forma.h"

#include <cstdio>
#include <new>
#include <utility>

namespace classificatore {

namespace {

Errore rifiuto(const char* cosa, std::string motivo) { return {cosa, "", 0, std::move(motivo)}; }

void memoria_insufficiente() {
    std::fprintf(stderr, "Errore nell'allocazione della memoria per percorrere la rete neurale\n");
}

}  // namespace

Fallimento verifica_campioni(const ReteNeurale& rete, const Campioni& campioni, const char* cosa) {
    if (campioni.ingressi < 1) return rifiuto(cosa, "i campioni non hanno pixel");
    if (campioni.numero > 0 && (campioni.pixel == nullptr || campioni.label == nullptr))
        return rifiuto(cosa, "i campioni non hanno dati");
    const auto difetto = difetto_di_forma(rete, campioni.ingressi);
    if (difetto) return rifiuto(cosa, "rete neurale non utilizzabile: " + *difetto);
    for (const Percettrone& percettrone : rete.layers[0].percettroni)
        if (percettrone.numero_pesi() != campioni.ingressi)
            return rifiuto(cosa, "la rete legge " + std::to_string(percettrone.numero_pesi()) +
                                     " ingressi, ma i campioni hanno " +
                                     std::to_string(campioni.ingressi) + " pixel");
    const size_t classi = rete.layers.back().percettroni.size();
    for (size_t i = 0; i < campioni.numero; ++i)
        if (campioni.label_di(i) >= classi)
            return rifiuto(cosa, "l'etichetta " + std::to_string(campioni.label_di(i)) +
                                     " del campione " + std::to_string(i) + " non è tra le " +
                                     std::to_string(classi) + " classi");
    return std::nullopt;
}

std::optional<std::string> difetto_di_forma(const ReteNeurale& rete) {
    return difetto_di_forma(rete, numero_pixel);
}

std::optional<std::string> difetto_di_forma(const ReteNeurale& rete, int32_t pixel_massimi) {
    if (rete.layers.empty()) return "la rete non ha layer";
    for (int32_t l = 0; l < rete.numero_layer(); ++l) {
        const Layer& layer = rete.layers[l];
        for (int32_t k = 0; k < layer.numero_percettroni(); ++k) {
            const int32_t pesi = layer.percettroni[k].numero_pesi();
            if (l == 0 && pesi > pixel_massimi)
                return "il percettrone " + std::to_string(k) + " del layer 0 ha " +
                       std::to_string(pesi) + " pesi, ma i pixel sono " +
                       std::to_string(pixel_massimi);
            const int32_t attesi = l == 0 ? pesi : rete.layers[l - 1].numero_percettroni();
            if (pesi != attesi)
                return "il percettrone " + std::to_string(k) + " del layer " + std::to_string(l) +
                       " ha " + std::to_string(pesi) + " pesi invece di " + std::to_string(attesi);
        }
    }
    return std::nullopt;
}

bool rete_percorribile(const ReteNeurale& rete) {
    try {
        const auto difetto = difetto_di_forma(rete);
        if (difetto) std::fprintf(stderr, "Rete neurale non utilizzabile: %s\n", difetto->c_str());
        return !difetto;
    } catch (const std::bad_alloc&) {  // only a defect allocates: its description
        memoria_insufficiente();
        return false;
    }
}

bool tabella_conforme(const ReteNeurale& rete, const TabellaLayer& tabella) {
    bool conforme = tabella.size() == rete.layers.size();
    for (size_t l = 0; conforme && l < tabella.size(); ++l)
        conforme = tabella[l].size() == rete.layers[l].percettroni.size();
    if (!conforme) std::fprintf(stderr, "Tabella non conforme alla rete neurale\n");
    return conforme;
}

std::optional<TabellaLayer> nuova_tabella(const ReteNeurale& rete) {
    try {
        return tabella_per(rete);
    } catch (const std::bad_alloc&) {
        memoria_insufficiente();
        return std::nullopt;
    }
}

}  // namespace classificatore
