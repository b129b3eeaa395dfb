// The exponential's main path on vectors, written once over the operations of an instruction set
// (a struct V of static functions: esponenziale_avx2.cpp, esponenziale_avx512.cpp): the
// operations of esponenziale_con() in its order, each lane the scalar function's bits. A lane
// whose argument is off the main path is recomputed by esponenziale_fma(). Internal linkage, as
// in esponenziale_corpo.h.
#pragma once

#include <cstddef>

#include "inference/esponenziale_corpo.h"
#include "inference/esponenziale_vie.h"

namespace classificatore {

namespace {

template <class V>
typename V::Reale esponenziale_corsie(typename V::Reale x) {
    using R = typename V::Reale;
    const unsigned fuori = V::fuori_strada(V::e(V::destra_52(V::come_intero(x)), V::intero(0x7ff)));
    R kd = V::fma(x, V::reale(inverso_ln2_n), V::reale(spostamento));
    const typename V::Intero k = V::come_intero(kd);
    kd = V::meno(kd, V::reale(spostamento));
    R r = V::fma(kd, V::reale(meno_ln2_n_alto), x);
    r = V::fma(kd, V::reale(meno_ln2_n_basso), r);
    const auto voce = V::sinistra_1(V::e(k, V::intero(127)));
    const auto* tabella = reinterpret_cast<const long long*>(tabella_esponenziale);
    const R coda = V::come_reale(V::raccogli(tabella, voce));
    const R scala = V::come_reale(V::piu_intero(V::raccogli(tabella + 1, voce), V::sinistra_45(k)));
    const R r2 = V::per(r, r);
    const R p23 = V::fma(r, V::reale(c3), V::reale(c2));
    const R p45 = V::fma(r, V::reale(c5), V::reale(c4));
    const R tmp = V::fma(V::per(r2, r2), p45, V::fma(p23, r2, V::piu(r, coda)));
    R y = V::fma(scala, tmp, scala);
    if (fuori) {
        alignas(64) double xs[V::corsie], ys[V::corsie];
        V::salva(xs, x);
        V::salva(ys, y);
        for (int c = 0; c < V::corsie; ++c)
            if (fuori >> c & 1) ys[c] = esponenziale_fma(xs[c]);
        y = V::carica(ys);
    }
    return y;
}

template <class V>
void esponenziali_corsie(const double* x, double* y, size_t n) {
    size_t i = 0;
    for (; i + V::corsie <= n; i += V::corsie)
        V::salva(y + i, esponenziale_corsie<V>(V::carica(x + i)));
    for (; i < n; ++i) y[i] = esponenziale_fma(x[i]);
}

// 1 / (1 + e^-z), as attivazione().
template <class V>
void sigmoidi_corsie(const double* z, double* y, size_t n) {
    const typename V::Reale uno = V::reale(1.0);
    size_t i = 0;
    for (; i + V::corsie <= n; i += V::corsie) {
        const auto meno_z =
            V::come_reale(V::o_esclusivo(V::come_intero(V::carica(z + i)), V::intero(INT64_MIN)));
        V::salva(y + i, V::diviso(uno, V::piu(uno, esponenziale_corsie<V>(meno_z))));
    }
    for (; i < n; ++i) y[i] = 1.0 / (1.0 + esponenziale_fma(-z[i]));
}

}  // namespace

}  // namespace classificatore
