/*
 * Turns scores into probabilities in place, with float32 rounding at each step, and picks a class
 * from them or, for a single output, from a threshold.
 */
#include "classificatore/inference/softmax.h"

#include <math.h>  // expf: the C runtime's float32 exponential (libstdc++ 12 has no std::expf)

#include "classificatore/classificatore.h"

namespace classificatore {

void softmax(std::span<double> valori) {
    if (valori.empty()) return;
    float massimo = static_cast<float>(valori[0]);
    for (size_t i = 1; i < valori.size(); ++i)
        if (valori[i] > static_cast<double>(massimo)) massimo = static_cast<float>(valori[i]);
    float somma = 0.0f;
    for (double& valore : valori) {
        // With the maximum subtracted, expf can't overflow on large finite scores: 1000 and 999
        // become 1 and about 0.368, then 0.731 and 0.269 once divided by their sum.
        const float differenza = static_cast<float>(valore - static_cast<double>(massimo));
        valore = static_cast<double>(expf(differenza));
        somma = static_cast<float>(valore + static_cast<double>(somma));
    }
    for (double& valore : valori) valore = valore / static_cast<double>(somma);
}

// Overwrites the caller's scores with their probabilities; -1 means an empty row.
int32_t previsione_softmax(std::span<double> valori) {
    if (valori.empty()) return -1;
    softmax(valori);
    int32_t migliore = 0;
    // The strict comparison gives a tie to the lowest index.
    for (size_t i = 1; i < valori.size(); ++i)
        if (valori[i] > valori[migliore]) migliore = static_cast<int32_t>(i);
    return migliore;
}

int previsione(double y) { return y >= soglia_sigmoide ? 1 : 0; }

}  // namespace classificatore
