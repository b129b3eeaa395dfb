/*
 * Steps of one sample through a layer, on arrays the caller owns and sizes.
 */
#include "passi/strati.h"

#include "classificatore/inference/softmax.h"
#include "passi/formule.h"
#include "passi/limite.h"

namespace classificatore::passi {

double deltas_di_uscita(const double* uscite, int32_t n, uint8_t label, double* delta) {
    // The label is widened to int for the comparison, so at most one k matches it, and none when
    // it is n or more.
    for (int32_t k = 0; k < n; ++k) delta[k] = delta_di_uscita(uscite[k], k == label);
    return massimo_assoluto_di(delta, static_cast<size_t>(n));
}

void deltas_nascosti(const double* somme, const double* uscite, int32_t n, double* delta) {
    for (int32_t j = 0; j < n; ++j) delta[j] = somme[j] * derivata_sigmoide(uscite[j]);
}

void correggi_bias(double* bias, const double* delta, int32_t n, double tasso) {
    for (int32_t k = 0; k < n; ++k) bias[k] = correzione_bias(bias[k], delta[k], tasso);
}

int32_t classe_della_riga(const double* uscite, std::vector<double>& copia) {
    // The size of copia decides how many outputs are read, so the caller sizes it to the row
    // beforehand.
    std::copy_n(uscite, copia.size(), copia.begin());
    return previsione_softmax(copia);
}

}  // namespace classificatore::passi
