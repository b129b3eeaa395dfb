// One sample's steps over a layer, as the engine and the team both take them: plain arrays of a
// layer's values, whatever the copy they belong to. The formulas are formule.h's; the bound's
// steps are limite.h's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace classificatore::passi {

// n rounded up to whole vectors of `corsie` lanes (a power of 2).
template <class Intero>
constexpr Intero in_corsie(Intero n, Intero corsie) {
    return (n + corsie - 1) / corsie * corsie;
}

// The output row's deltas against the label, as the reference computes them, into delta[0 .. n);
// returns the largest |delta| (NaN when there is one).
double deltas_di_uscita(const double* uscite, int32_t n, uint8_t label, double* delta);

// A hidden row's deltas from its back-propagated sums: delta[j] = somme[j] times the sigmoid's
// slope at uscite[j], for j < n.
void deltas_nascosti(const double* somme, const double* uscite, int32_t n, double* delta);

// The biases' correction, bias[k] for k < n by delta[k].
void correggi_bias(double* bias, const double* delta, int32_t n, double tasso);

// The class previsione_softmax() gives to the output row uscite[0 .. copia.size()), on a copy:
// it overwrites the row it is given.
int32_t classe_della_riga(const double* uscite, std::vector<double>& copia);

// Layer 0 laid out one row per pixel, `larghezza` lanes a row (motore/nuclei.h): calls
// copia(weight j of perceptron k0 + k, pesi[j * larghezza + k]) for every weight of its
// perceptrons k0 .. k0 + quanti - 1. Eight perceptrons side by side down their weights, filling a
// cache line of each pixel row in turn: a pixel row at a time would read 256 arrays side by side.
template <class Percettroni, class Peso, class Copia>
void per_ogni_peso_del_primo(Percettroni& percettroni, int32_t k0, int32_t quanti, int32_t righe,
                             Peso* pesi, int32_t larghezza, Copia copia) {
    for (int32_t primo = 0; primo < quanti; primo += 8) {
        const int32_t ultimo = std::min(primo + 8, quanti);
        for (int32_t j = 0; j < righe; ++j)
            for (int32_t k = primo; k < ultimo; ++k)
                copia(percettroni[k0 + k].pesi[j], pesi[static_cast<size_t>(j) * larghezza + k]);
    }
}

}  // namespace classificatore::passi
