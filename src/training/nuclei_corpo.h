// The kernels' source, included by nuclei_base.cpp, nuclei_avx2.cpp and nuclei_avx512.cpp, each
// compiled for its instruction set with CORSIE lanes. Everything here has internal linkage, so
// that no function compiled for a wider instruction set can be picked by the linker for another.
// Nothing from the C++ library is used, for the same reason.
//
// The plain functions each kernel must equal are named in nuclei.h.
#include <cstdint>

#include "classificatore.h"
#include "training/nuclei.h"

#ifndef CORSIE
#error "CORSIE must be defined before including nuclei_corpo.h"
#endif

namespace {

typedef double Vettore __attribute__((vector_size(CORSIE * sizeof(double))));
typedef int64_t Maschera __attribute__((vector_size(CORSIE * sizeof(double))));
constexpr int32_t V = CORSIE;

inline Vettore carica(const double* p) { return *reinterpret_cast<const Vettore*>(p); }
inline void salva(double* p, Vettore v) { *reinterpret_cast<Vettore*>(p) = v; }
inline Vettore diffondi(double x) {
    Vettore v;
    for (int32_t c = 0; c < V; ++c) v[c] = x;
    return v;
}

// Lanes of |v| beyond limite, compared as bit patterns: NaNs sit above every finite pattern.
inline Maschera fuori_limite(Vettore v, Maschera tetto) {
    const Maschera assoluto = reinterpret_cast<Maschera>(v) & 0x7fffffffffffffffLL;
    return assoluto > tetto;
}
inline Maschera tetto_di(double limite) { return reinterpret_cast<Maschera>(diffondi(limite)); }
inline bool nessuno(Maschera m) {
    int64_t o = 0;
    for (int32_t c = 0; c < V; ++c) o |= m[c];
    return o == 0;
}

// One stage of the block transpose: swaps the off-diagonal b x b blocks of every 2b x 2b block.
template <int32_t b>
constexpr Maschera maschera_bassa() {
    Maschera m{};
    for (int32_t l = 0; l < V; ++l) m[l] = (l & b) == 0 ? l : V + l - b;
    return m;
}
template <int32_t b>
constexpr Maschera maschera_alta() {
    Maschera m{};
    for (int32_t l = 0; l < V; ++l) m[l] = (l & b) == 0 ? l + b : V + l;
    return m;
}
template <int32_t b>
inline void fase_trasposta(Vettore* r) {
    if constexpr (b < V) {
        for (int32_t i = 0; i < V; ++i) {
            if ((i & b) != 0) continue;
            const Vettore basso = __builtin_shuffle(r[i], r[i + b], maschera_bassa<b>());
            const Vettore alto = __builtin_shuffle(r[i], r[i + b], maschera_alta<b>());
            r[i] = basso;
            r[i + b] = alto;
        }
        fase_trasposta<b * 2>(r);
    }
}

// Layer 0, NC vectors of perceptrons from `inizio`: the accumulators stay in registers while the
// pixel rows stream by.
template <int32_t NC>
inline void avanti_pixel_blocco(const double* righe, int32_t larghezza, const int32_t* pixel,
                                const double* valori, int32_t quanti, const double* bias,
                                double* z, int32_t inizio) {
    Vettore s[NC];
    for (int32_t c = 0; c < NC; ++c) s[c] = diffondi(0.0);
    for (int32_t p = 0; p < quanti; ++p) {
        const double* riga = righe + static_cast<int64_t>(pixel[p]) * larghezza + inizio;
        const Vettore x = diffondi(valori[p]);
        for (int32_t c = 0; c < NC; ++c) s[c] = carica(riga + c * V) * x + s[c];
    }
    for (int32_t c = 0; c < NC; ++c)
        salva(z + inizio + c * V, carica(bias + inizio + c * V) + s[c]);
}

void avanti_pixel(const double* righe, int32_t larghezza, const int32_t* pixel,
                  const double* valori, int32_t quanti, const double* bias, double* z) {
    constexpr int32_t blocco = 8;
    int32_t inizio = 0;
    for (; inizio + blocco * V <= larghezza; inizio += blocco * V)
        avanti_pixel_blocco<blocco>(righe, larghezza, pixel, valori, quanti, bias, z, inizio);
    for (; inizio < larghezza; inizio += V)
        avanti_pixel_blocco<1>(righe, larghezza, pixel, valori, quanti, bias, z, inizio);
}

// NT tiles at once, so that NT independent sums hide the latency of the additions.
template <int32_t NT>
inline void avanti_tessere_gruppo(const double* tessere, int32_t righe, const double* ingressi,
                                  const double* bias, double* z) {
    const int64_t passo = static_cast<int64_t>(righe) * V;
    Vettore s[NT];
    for (int32_t t = 0; t < NT; ++t) s[t] = diffondi(0.0);
    for (int32_t j = 0; j < righe; ++j) {
        const Vettore x = diffondi(ingressi[j]);
        for (int32_t t = 0; t < NT; ++t) s[t] = carica(tessere + t * passo + j * V) * x + s[t];
    }
    for (int32_t t = 0; t < NT; ++t) salva(z + t * V, carica(bias + t * V) + s[t]);
}

void avanti_tessere(const double* tessere, int32_t righe, int32_t numero_tessere,
                    const double* ingressi, const double* bias, double* z) {
    constexpr int32_t gruppo = 4;
    const int64_t passo = static_cast<int64_t>(righe) * V;
    int32_t t = 0;
    for (; t + gruppo <= numero_tessere; t += gruppo)
        avanti_tessere_gruppo<gruppo>(tessere + t * passo, righe, ingressi, bias + t * V, z + t * V);
    for (; t < numero_tessere; ++t)
        avanti_tessere_gruppo<1>(tessere + t * passo, righe, ingressi, bias + t * V, z + t * V);
}

// A V x V block of a tile: V rows j (lanes over perceptrons k). The transposed copy gives lanes
// over j, so that each somme lane adds its k terms in ascending order; the rows themselves are
// corrected in place, each weight once, after it was read for the sum.
inline Maschera indietro_e_correggi_blocco(double* blocco, const double* ingressi, Vettore d,
                                           const double* delta, double* somme, Maschera tetto) {
    Vettore r[V];
    for (int32_t q = 0; q < V; ++q) r[q] = carica(blocco + q * V);
    Vettore c[V];
    for (int32_t q = 0; q < V; ++q) c[q] = r[q];
    fase_trasposta<1>(c);
    Vettore s = carica(somme);
    for (int32_t k = 0; k < V; ++k) s = c[k] * diffondi(delta[k]) + s;
    salva(somme, s);
    Maschera fuori{};
    for (int32_t q = 0; q < V; ++q) {
        const Vettore t = diffondi(ingressi[q]) * d;  // input times delta first, then the rate
        const Vettore w = diffondi(LRE) * t + r[q];
        fuori |= fuori_limite(w, tetto);
        salva(blocco + q * V, w);
    }
    return fuori;
}

bool indietro_e_correggi(double* tessere, int32_t righe, int32_t numero_tessere,
                         const double* ingressi, const double* delta, double* somme,
                         double limite) {
    const Maschera tetto = tetto_di(limite);
    Maschera fuori{};
    for (int32_t j = 0; j < righe; ++j) somme[j] = 0.0;
    // Tiles in ascending order, so that every sum meets its perceptrons k in ascending order.
    for (int32_t t = 0; t < numero_tessere; ++t) {
        double* tessera = tessere + static_cast<int64_t>(t) * righe * V;
        const Vettore d = carica(delta + t * V);
        for (int32_t j = 0; j < righe; j += V)
            fuori |= indietro_e_correggi_blocco(tessera + j * V, ingressi + j, d, delta + t * V,
                                                somme + j, tetto);
    }
    return nessuno(fuori);
}

bool correggi_pixel(double* righe, int32_t larghezza, const int32_t* pixel, const double* valori,
                    int32_t quanti, const double* delta, double limite) {
    const Maschera tetto = tetto_di(limite);
    Maschera fuori{};
    for (int32_t p = 0; p < quanti; ++p) {
        double* riga = righe + static_cast<int64_t>(pixel[p]) * larghezza;
        const Vettore x = diffondi(valori[p]);
        for (int32_t k = 0; k < larghezza; k += V) {
            const Vettore t = x * carica(delta + k);
            const Vettore w = diffondi(LRE) * t + carica(riga + k);
            fuori |= fuori_limite(w, tetto);
            salva(riga + k, w);
        }
    }
    return nessuno(fuori);
}

constexpr NucleiMotore nuclei_di_questo_insieme{V, avanti_pixel, avanti_tessere,
                                                indietro_e_correggi, correggi_pixel};

}  // namespace
