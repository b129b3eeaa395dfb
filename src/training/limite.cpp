#include "training/limite.h"

#include <cmath>

namespace {

// log2 of the largest magnitude allowed for a sum: 2^24 below DBL_MAX, far more than the
// rounding of any sum the file format can describe can add to the exact bound.
constexpr double tetto = 1000.0;

bool regge(int32_t ingressi, const std::vector<int32_t>& larghezze, int esponente) {
    // Forward: |bias + sum of w * x| <= (fan-in + 1) * limite.
    for (size_t l = 0; l < larghezze.size(); ++l) {
        const double fan_in = l == 0 ? ingressi : larghezze[l - 1];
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

double limite_dei_pesi(int32_t ingressi, const std::vector<int32_t>& larghezze) {
    if (larghezze.empty()) return 0.0;
    for (int esponente = 40; esponente >= 0; --esponente)
        if (regge(ingressi, larghezze, esponente)) return std::ldexp(1.0, esponente);
    return 0.0;
}
