/*
 * Judges whether a network's counts fit together, and whether samples or a per-perceptron table
 * fit the network. The difetto_di_forma() overloads share two templates, one for the counts and
 * one for the weights, and differ in what they ask of layer 0. A check gives the first defect
 * found as text, or nothing when the shape is good. verifica_campioni() turns that text into a
 * refusal, while rete_percorribile() prints it on stderr and answers with a bool.
 */
#include "classificatore/network/forma.h"
#include "classificatore/programma/forma.h"

#include <cstdio>
#include <new>
#include <utility>

#include "errori/errori.h"
#include "network/tabelle.h"

namespace classificatore {

namespace {

// Builds no string, since it runs just after an allocation has failed.
void memoria_insufficiente() {
    std::fprintf(stderr, "%s\n", errori::memoria_percorso);
}

// The library's rule on the counts, for a shape to be made and a network's own counts alike.
template <class Larghezza>
std::optional<std::string> difetto_dei_conteggi(int32_t ingressi, size_t numero_layer,
                                                Larghezza larghezza) {
    // With several defects the earliest test wins: widths {16, 0, 10} with 0 inputs report layer
    // 1, not the inputs.
    if (numero_layer == 0) return "la rete non ha layer";
    for (size_t l = 0; l < numero_layer; ++l)
        if (larghezza(l) < 1) return "il layer " + std::to_string(l) + " ha meno di 1 percettrone";
    if (ingressi < 1) return "gli ingressi sono meno di 1";
    return std::nullopt;
}

// Every perceptron of a later layer has one weight per perceptron of the layer before; those of
// layer 0 are judged by `primo`, which gives the reason or nothing.
template <class Primo>
std::optional<std::string> difetto_dei_pesi(const ReteNeurale& rete, Primo primo) {
    // An empty layer passes here, its inner loop never running; callers that refuse one must check
    // the counts first.
    for (int32_t l = 0; l < rete.numero_layer(); ++l) {
        const Layer& layer = rete.layers[l];
        for (int32_t k = 0; k < layer.numero_percettroni(); ++k) {
            const int32_t pesi = layer.percettroni[k].numero_pesi();
            // Layer 0 has no layer before it, so it must not reach the l - 1 below.
            if (l == 0) {
                if (auto difetto = primo(k, pesi)) return difetto;
                continue;
            }
            // After a layer of 16 perceptrons, one with 15 weights is refused: a forward pass
            // reads one output per weight.
            const int32_t attesi = rete.layers[l - 1].numero_percettroni();
            if (pesi != attesi)
                return "il percettrone " + std::to_string(k) + " del layer " + std::to_string(l) +
                       " ha " + std::to_string(pesi) + " pesi invece di " + std::to_string(attesi);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> difetto_di_forma(int32_t ingressi, std::span<const int32_t> larghezze) {
    return difetto_dei_conteggi(ingressi, larghezze.size(), [&](size_t l) { return larghezze[l]; });
}

std::optional<std::string> difetto_di_forma(const ReteNeurale& rete, int32_t ingressi) {
    // Counts come first, so the weights are compared only once every layer is known to have a
    // perceptron.
    auto difetto = difetto_dei_conteggi(ingressi, rete.layers.size(), [&](size_t l) {
        return rete.layers[l].numero_percettroni();
    });
    if (difetto) return difetto;
    return difetto_dei_pesi(rete, [ingressi](int32_t k, int32_t pesi) -> std::optional<std::string> {
        if (pesi == ingressi) return std::nullopt;
        return "il percettrone " + std::to_string(k) + " del layer 0 ha " + std::to_string(pesi) +
               " pesi invece di " + std::to_string(ingressi);
    });
}

Fallimento verifica_campioni(const ReteNeurale& rete, const Campioni& campioni, const char* cosa) {
    if (campioni.ingressi < 1) return errori::rifiuto(cosa, "i campioni non hanno pixel");
    // An empty set may have null pointers; otherwise labels and one of the two input arrays are
    // required.
    if (campioni.numero > 0 &&
        ((campioni.pixel == nullptr && campioni.valori == nullptr) || campioni.label == nullptr))
        return errori::rifiuto(cosa, "i campioni non hanno dati");
    // This is the weight count of layer 0's first perceptron, so the check below makes the others
    // match it. It is 0 without layers or perceptrons, which that check refuses too.
    const int32_t ingressi = ingressi_della_rete(rete);
    const auto difetto = difetto_di_forma(rete, ingressi);
    if (difetto) return errori::rifiuto(cosa, "rete neurale non utilizzabile: " + *difetto);
    if (ingressi != campioni.ingressi)
        return errori::rifiuto(cosa, "la rete legge " + std::to_string(ingressi) +
                                 " ingressi, ma i campioni hanno " +
                                 std::to_string(campioni.ingressi) +
                                 (campioni.di_valori() ? " valori" : " pixel"));
    // back() needs at least one layer, which the shape check above has established.
    const size_t classi = rete.layers.back().percettroni.size();
    // Labels index the output perceptrons: with 10 of them, 9 passes and 10 is refused.
    for (size_t i = 0; i < campioni.numero; ++i)
        if (campioni.label_di(i) >= classi)
            return errori::rifiuto(cosa, "l'etichetta " + std::to_string(campioni.label_di(i)) +
                                     " del campione " + std::to_string(i) + " non è tra le " +
                                     std::to_string(classi) + " classi");
    return std::nullopt;
}

// Looser than the overload with ingressi: layer 0's perceptrons may read different numbers of
// pixels, up to numero_pixel.
std::optional<std::string> difetto_di_forma(const ReteNeurale& rete) {
    if (rete.layers.empty()) return "la rete non ha layer";
    return difetto_dei_pesi(rete, [](int32_t k, int32_t pesi) -> std::optional<std::string> {
        if (pesi <= numero_pixel) return std::nullopt;
        return "il percettrone " + std::to_string(k) + " del layer 0 ha " + std::to_string(pesi) +
               " pesi, ma i pixel sono " + std::to_string(numero_pixel);
    });
}

bool rete_percorribile(const ReteNeurale& rete) {
    try {
        const auto difetto = difetto_di_forma(rete);
        if (difetto) std::fprintf(stderr, "Rete neurale non utilizzabile: %s\n", difetto->c_str());
        return !difetto;
    } catch (const std::bad_alloc&) {  // only a defect allocates: its description
        memoria_insufficiente();
        // A defect was found even though its text couldn't be built, so the answer is still false.
        return false;
    }
}

bool tabella_conforme(const ReteNeurale& rete, const TabellaLayer& tabella) {
    // The layer counts are compared first, so the loop never indexes a layer that rete lacks.
    bool conforme = tabella.size() == rete.layers.size();
    for (size_t l = 0; conforme && l < tabella.size(); ++l)
        conforme = tabella[l].size() == rete.layers[l].percettroni.size();
    if (!conforme) std::fprintf(stderr, "Tabella non conforme alla rete neurale\n");
    return conforme;
}

std::optional<TabellaLayer> nuova_tabella(const ReteNeurale& rete) {
    try {
        // One zero per perceptron, so the result satisfies tabella_conforme() while the network
        // keeps its shape.
        return tabella_per(rete);
    } catch (const std::bad_alloc&) {
        memoria_insufficiente();
        return std::nullopt;
    }
}

}  // namespace classificatore
