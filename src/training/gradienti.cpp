// The reference back-propagation: each delta computed as written, one perceptron at a time, sums
// in ascending order. The engine and the team must give these bits; read this first.
#include "classificatore/training/gradienti.h"

#include <cassert>

#include "classificatore/network/forma.h"
#include "classificatore/programma/forma.h"
#include "classificatore/programma/gradienti.h"
#include "network/tabelle.h"
#include "passi/formule.h"
#include "training/riferimento.h"

namespace classificatore {

double derivata_sigmoide(double y) { return passi::derivata_sigmoide(y); }

namespace {

void discendi(const ReteNeurale& rete, const TabellaLayer& A, TabellaLayer& D) {
    // Each hidden row needs the finished row after it, hence the descending order.
    for (int32_t l = rete.numero_layer() - 2; l >= 0; --l)
        for (int32_t j = 0; j < rete.layers[l].numero_percettroni(); ++j)
            D[l][j] = calcola_gradiente_disceso(rete, l + 1, j, D) * passi::derivata_sigmoide(A[l][j]);
}

}  // namespace

void retropropaga(const ReteNeurale& rete, uint8_t label, const TabellaLayer& A, TabellaLayer& D) {
    const size_t uscita = rete.layers.size() - 1;
    for (size_t k = 0; k < D[uscita].size(); ++k)
        D[uscita][k] = passi::delta_di_uscita(A[uscita][k], k == label);
    discendi(rete, A, D);
}

TabellaLayer elabora_gradienti(const ReteNeurale& rete, uint8_t label, const TabellaLayer& A) {
    if (!rete_percorribile(rete) || !tabella_conforme(rete, A)) return {};
    auto D = nuova_tabella(rete);
    if (!D) return {};
    retropropaga(rete, label, A, *D);
    return std::move(*D);
}

void discesa_gradiente(const ReteNeurale& rete, const TabellaLayer& A, TabellaLayer& D) {
    if (!rete_percorribile(rete) || !tabella_conforme(rete, A) || !tabella_conforme(rete, D))
        return;
    discendi(rete, A, D);
}

double calcola_gradiente_disceso(const ReteNeurale& rete, int32_t l, int32_t j,
                                 const TabellaLayer& D) {
    const auto& percettroni = rete.layers[l].percettroni;
    double s = 0.0;
    for (size_t k = 0; k < percettroni.size(); ++k) {
        assert(static_cast<size_t>(j) < percettroni[k].pesi.size());
        s = percettroni[k].pesi[j] * D[l][k] + s;
    }
    return s;
}

}  // namespace classificatore
