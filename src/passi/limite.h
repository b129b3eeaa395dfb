// The bound on weights and biases under which the engine's shortcuts are exact.
//
// While every weight and bias of the network is within +-limite, no value of one sample can be
// infinite or NaN: the forward sums stay below 2^1000 (activations lie in [0, 1], and the inputs
// of layer 0 within the largest |input| of the samples, which for pixels is 1), so do the
// back-propagated sums (each delta is at most a quarter of its sum, the output deltas at
// most 1), and so do the corrections. Two consequences make the engine exact:
//  - with no NaN anywhere, a lane-wise vector operation, and a product with its factors swapped,
//    give the same bits as the plain scalar code (the bits of a NaN would depend on the operand
//    order the compiler chose);
//  - an input of 0 (a pixel of 0, a value of +0.0 or -0.0) adds w * 0 = +-0 to a sum that starts
//    at +0.0 and so is never -0.0, which leaves it unchanged, and corrects w by
//    LRE * (0 * delta) = +-0, which leaves w unchanged unless w is -0.0. A correction can't make
//    a -0.0 (a sum is -0.0 only when both terms are), so a layer 0 free of -0.0 when the epoch
//    starts stays free of it.
// The engine measures the largest |value| when it packs the network and then adds each sample's
// largest |delta| times passo_massimo(), which bounds how far any correction can move a value (it
// is LRE * input * delta, plus roundings far smaller); when that running bound passes the limit
// it measures again, and hands the rest of the epoch to the plain functions after the
// first sample that really leaves a value beyond it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "classificatore/dataset/campioni.h"

namespace classificatore {

// The largest power of two up to 2^40 that keeps every value of a sample finite in a network
// with layer 0 reading `ingressi` inputs, none beyond +-ingresso_massimo (at least 1), and these
// layer widths; 0 when none does, or when ingresso_massimo is not finite.
double limite_dei_pesi(int32_t ingressi, const std::vector<int32_t>& larghezze,
                       double ingresso_massimo = 1.0);

// The largest |input| that the samples give layer 0, and at least 1: 1 for pixels, which enter
// as pixel / 255.0, with no look at them; NaN or infinity when a value is one.
double ingresso_massimo(const Campioni& campioni);

// How far, at most, a correction at rate tasso moves a value, per unit of the sample's largest
// |delta|, with inputs up to +-ingresso_massimo (at least 1): the engine's and the team's running
// bound grows by this.
inline double passo_massimo(double tasso, double ingresso_massimo) {
    const double assoluto = tasso < 0.0 ? -tasso : tasso;
    return (assoluto > 1.0 ? assoluto : 1.0) * ingresso_massimo;
}

// The larger of a and b, or NaN if either is: a NaN must reach the bound's check.
inline double maggiore(double a, double b) { return std::isnan(a) || a > b ? a : b; }

// Whether the n values hold a -0.0. In layer 0 one makes every pixel read and corrected, zeros
// too (see above).
inline bool ha_meno_zero(const double* valori, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (valori[i] == 0.0 && std::signbit(valori[i])) return true;
    return false;
}

// The largest |value| of n values; NaN when there is a NaN.
double massimo_assoluto_di(const double* valori, size_t n);

// The running bound after a sample whose largest |delta| is massimo_delta, `passo` the
// passo_massimo() of the epoch: raised by how far the sample's corrections can move a value and,
// once it passes the limit, measured again by misura() (which applies first every correction that
// still waits). False when the values really are beyond the limit, or a NaN among them.
template <class Misura>
bool aggiorna_maggiorante(double& maggiorante, double massimo_delta, double passo, double limite,
                          Misura misura) {
    maggiorante += massimo_delta * passo;
    if (maggiorante <= limite) return true;
    maggiorante = misura();
    return maggiorante <= limite;
}

}  // namespace classificatore
