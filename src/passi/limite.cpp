#include "passi/limite.h"

#include <cmath>

namespace classificatore {

namespace {

// log2 of the largest magnitude allowed for a sum: 2^24 below DBL_MAX, far more than the
// rounding of any sum the file format can describe can add to the exact bound.
constexpr double tetto = 1000.0;

bool regge(int32_t ingressi, const std::vector<int32_t>& larghezze, double ingresso_massimo,
           int esponente) {
    // Forward: |bias + sum of w * x| <= (fan-in * largest |x| + 1) * limite.
    for (size_t l = 0; l < larghezze.size(); ++l) {
        const double fan_in = l == 0 ? ingressi * ingresso_massimo : larghezze[l - 1];
        if (std::log2(fan_in + 1.0) + esponente > tetto) return false;
    }
    // Backward: |delta| <= 1 at the output, then |sum| <= width * limite * |delta| and the next
    // delta is at most a quarter of its sum.
    double delta = 0.0;  // log2 of the bound
    for (size_t l = larghezze.size() - 1; l >= 1; --l) {
        const double somma = std::log2(static_cast<double>(larghezze[l])) + esponente + delta;
        if (somma > tetto) return false;
        delta = somma - 2.0;
    }
    return true;
}

}  // namespace

double limite_dei_pesi(int32_t ingressi, const std::vector<int32_t>& larghezze,
                       double ingresso_massimo) {
    // A NaN would pass every comparison below.
    if (larghezze.empty() || !std::isfinite(ingresso_massimo)) return 0.0;
    for (int esponente = 40; esponente >= 0; --esponente)
        if (regge(ingressi, larghezze, ingresso_massimo, esponente))
            return std::ldexp(1.0, esponente);
    return 0.0;
}

double ingresso_massimo(const Campioni& campioni) {
    double massimo = 1.0;
    if (!campioni.di_valori()) return massimo;
    for (size_t i = 0; i < campioni.numero; ++i)
        massimo = maggiore(massimo_assoluto_di(campioni.valori_di(i).data(),
                                               static_cast<size_t>(campioni.ingressi)),
                           massimo);
    return massimo;
}

// Four running maxima rather than one, held in registers, so that the comparisons do not wait for
// each other: one maximum, kept in memory across the calls of the loop that computed the deltas,
// took about 10 ns a value.
double massimo_assoluto_di(const double* valori, size_t n) {
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        m0 = maggiore(m0, std::fabs(valori[i]));
        m1 = maggiore(m1, std::fabs(valori[i + 1]));
        m2 = maggiore(m2, std::fabs(valori[i + 2]));
        m3 = maggiore(m3, std::fabs(valori[i + 3]));
    }
    for (; i < n; ++i) m0 = maggiore(m0, std::fabs(valori[i]));
    return maggiore(maggiore(m0, m1), maggiore(m2, m3));
}

}  // namespace classificatore
