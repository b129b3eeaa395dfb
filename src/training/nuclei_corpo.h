// The kernels' source, included by nuclei_base.cpp, nuclei_avx2.cpp and nuclei_avx512.cpp, each
// compiled for its instruction set with CORSIE lanes. Everything here has internal linkage, so
// that no function compiled for a wider instruction set can be picked by the linker for another.
// Nothing from the C++ library is used, for the same reason.
//
// The plain functions each kernel must equal are named in nuclei.h.
#include <cstdint>

#include "training/nuclei.h"

namespace classificatore {

#if !defined(CORSIE) || !defined(GRUPPO)
#error "CORSIE and GRUPPO must be defined before including nuclei_corpo.h"
#endif

namespace {

typedef double Vettore __attribute__((vector_size(CORSIE * sizeof(double))));
typedef int64_t Maschera __attribute__((vector_size(CORSIE * sizeof(double))));
constexpr int32_t V = CORSIE;
constexpr int32_t G = GRUPPO;
constexpr int32_t bassi = G - 1;  // the low bits of row and lane that trade places in a block
static_assert(G >= 1 && G <= V && (G & bassi) == 0);

inline Vettore carica(const double* p) { return *reinterpret_cast<const Vettore*>(p); }
inline void salva(double* p, Vettore v) { *reinterpret_cast<Vettore*>(p) = v; }
// Written out lane by lane so that the compiler sees one broadcast, not V lane inserts.
inline Vettore diffondi(double x) {
#if CORSIE == 8
    return Vettore{x, x, x, x, x, x, x, x};
#elif CORSIE == 4
    return Vettore{x, x, x, x};
#else
    return Vettore{x, x};
#endif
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
// The lanes of a and c picked by m (lane l < V of a, V + l of c). clang, which builds the fuzz
// targets, has no __builtin_shuffle; copying lane by lane is the same permutation, same bits.
inline Vettore mescola(Vettore a, Vettore c, Maschera m) {
#if defined(__clang__)
    Vettore r;
    for (int32_t l = 0; l < V; ++l) r[l] = m[l] < V ? a[m[l]] : c[m[l] - V];
    return r;
#else
    return __builtin_shuffle(a, c, m);
#endif
}
// The stages from b up to (not including) fine of the block transpose, on N vectors. Each stage
// trades one bit of the row index for the same bit of the lane index, so the stages commute and
// each undoes itself.
template <int32_t b, int32_t fine, int32_t N>
inline void fasi_trasposta(Vettore* r) {
    if constexpr (b < fine) {
        for (int32_t i = 0; i < N; ++i) {
            if ((i & b) != 0) continue;
            const Vettore basso = mescola(r[i], r[i + b], maschera_bassa<b>());
            const Vettore alto = mescola(r[i], r[i + b], maschera_alta<b>());
            r[i] = basso;
            r[i + b] = alto;
        }
        fasi_trasposta<b * 2, fine, N>(r);
    }
}

// How many rows ahead layer 0 asks for the weights it will need.
constexpr int32_t anticipo = 5;

// Layer 0, NC vectors of perceptrons from `inizio`: the accumulators stay in registers while the
// rows stream by. Each row is first corrected (when an earlier sample's correction waits for it)
// and then read (when this one lights its pixel), so it is loaded and stored once for both. The
// rows' deltas come from several earlier samples, and are read from L1.
template <int32_t NC>
inline void correggi_e_avanti_blocco(double* righe, int32_t larghezza, const RigaPixel* lista,
                                     int32_t quante, const double* bias, double* z,
                                     int32_t inizio, double tasso) {
    Vettore s[NC];
    for (int32_t c = 0; c < NC; ++c) s[c] = diffondi(0.0);
    for (int32_t p = 0; p < quante; ++p) {
        double* riga = righe + static_cast<int64_t>(lista[p].riga) * larghezza + inizio;
        // The rows are scattered, so no hardware prefetcher sees them coming.
        if (p + anticipo < quante) {
            const double* dopo =
                righe + static_cast<int64_t>(lista[p + anticipo].riga) * larghezza + inizio;
            for (int32_t c = 0; c < NC * V; c += 8) __builtin_prefetch(dopo + c, 1);
        }
        Vettore w[NC];
        for (int32_t c = 0; c < NC; ++c) w[c] = carica(riga + c * V);
        if (lista[p].da_correggere >= 0.0) {
            const double x = lista[p].da_correggere;
            const double* delta = lista[p].delta + inizio;
            for (int32_t c = 0; c < NC; ++c) {
                const Vettore t = x * carica(delta + c * V);  // input times delta, then the rate
                w[c] = tasso * t + w[c];
                salva(riga + c * V, w[c]);
            }
        }
        if (lista[p].da_leggere >= 0.0) {
            const double x = lista[p].da_leggere;
            for (int32_t c = 0; c < NC; ++c) s[c] = w[c] * x + s[c];
        }
    }
    for (int32_t c = 0; c < NC; ++c)
        salva(z + inizio + c * V, carica(bias + inizio + c * V) + s[c]);
}

void correggi_e_avanti_pixel(double* righe, int32_t larghezza, const RigaPixel* lista,
                             int32_t quante, const double* bias, double* z, double tasso) {
    constexpr int32_t blocco = 8;
    int32_t inizio = 0;
    for (; inizio + blocco * V <= larghezza; inizio += blocco * V)
        correggi_e_avanti_blocco<blocco>(righe, larghezza, lista, quante, bias, z, inizio, tasso);
    // A narrow part (a team member's) in as few passes over the rows as possible.
    for (; inizio + 4 * V <= larghezza; inizio += 4 * V)
        correggi_e_avanti_blocco<4>(righe, larghezza, lista, quante, bias, z, inizio, tasso);
    for (; inizio + 2 * V <= larghezza; inizio += 2 * V)
        correggi_e_avanti_blocco<2>(righe, larghezza, lista, quante, bias, z, inizio, tasso);
    for (; inizio < larghezza; inizio += V)
        correggi_e_avanti_blocco<1>(righe, larghezza, lista, quante, bias, z, inizio, tasso);
}

// Rows da .. a of NT tiles added onto their sums s, NT at once so that NT independent sums hide
// the latency of the additions. The products of a row group are brought back to one row per
// vector before they are added, row by row.
template <int32_t NT>
inline void somma_righe_tessere(const double* tessere, int32_t righe, int32_t da, int32_t a,
                                const double* espanse, Vettore (&s)[NT]) {
    const int64_t passo = static_cast<int64_t>(righe) * V;
    for (int32_t j = da; j < a; j += G) {
        const Vettore x = carica(espanse + j / G * V);
        // Left to itself, GCC unrolls this loop only in part at NT = 8, and keeps the sums in
        // memory: in registers, a tile group that the cache holds is read about 15% faster.
#pragma GCC unroll 8
        for (int32_t t = 0; t < NT; ++t) {
            Vettore p[G];
            for (int32_t q = 0; q < G; ++q) p[q] = carica(tessere + t * passo + (j + q) * V) * x;
            fasi_trasposta<1, G, G>(p);
            for (int32_t q = 0; q < G; ++q) s[t] = p[q] + s[t];
        }
    }
}

template <int32_t NT>
inline void avanti_tessere_gruppo(const double* tessere, int32_t righe, const double* espanse,
                                  const double* bias, double* z) {
    Vettore s[NT];
    for (int32_t t = 0; t < NT; ++t) s[t] = diffondi(0.0);
    somma_righe_tessere<NT>(tessere, righe, 0, righe, espanse, s);
    for (int32_t t = 0; t < NT; ++t) salva(z + t * V, carica(bias + t * V) + s[t]);
}

// Calls gruppo.template operator()<NT>(t) for runs of NT tiles starting at tile t that cover
// numero_tessere tiles, the last tiles first: in groups of 8, then 4, then a team member's few
// tiles (3 or 2) as one group, so that independent sums hide the latency of the additions.
template <class Gruppo>
inline void per_gruppi_di_tessere(int32_t numero_tessere, Gruppo&& gruppo) {
    int32_t t = numero_tessere;
    for (; t >= 8; t -= 8) gruppo.template operator()<8>(t - 8);
    for (; t >= 4; t -= 4) gruppo.template operator()<4>(t - 4);
    if (t == 3) return gruppo.template operator()<3>(0);
    for (; t >= 2; t -= 2) gruppo.template operator()<2>(t - 2);
    for (; t >= 1; --t) gruppo.template operator()<1>(t - 1);
}

inline void espandi(const double* uscite_sotto, double* espanse_sotto, int32_t da, int32_t a) {
    for (int32_t j = da; j < a; j += G) {
        Vettore x;
        for (int32_t c = 0; c < V; ++c) x[c] = uscite_sotto[j + (c & bassi)];
        salva(espanse_sotto + j / G * V, x);
    }
}

// The last tiles first, in the reverse order of the back-propagation (indietro_e_correggi), so
// that the tiles it left in the cache are read before they are evicted.
void espandi_e_avanti(const double* uscite_sotto, double* espanse_sotto, const double* tessere,
                      int32_t righe, int32_t numero_tessere, const double* bias, double* z) {
    espandi(uscite_sotto, espanse_sotto, 0, righe);
    const int64_t passo = static_cast<int64_t>(righe) * V;
    per_gruppi_di_tessere(numero_tessere, [&]<int32_t NT>(int32_t t) {
        avanti_tessere_gruppo<NT>(tessere + t * passo, righe, espanse_sotto, bias + t * V, z + t * V);
    });
}

// avanti_tessere_gruppo() over rows da .. a only, its sums carried in somme from the rows before.
template <int32_t NT>
inline void avanti_tessere_tratto(const double* tessere, int32_t righe, int32_t da, int32_t a,
                                  const double* espanse, double* somme) {
    Vettore s[NT];
    for (int32_t t = 0; t < NT; ++t) s[t] = carica(somme + t * V);
    somma_righe_tessere<NT>(tessere, righe, da, a, espanse, s);
    for (int32_t t = 0; t < NT; ++t) salva(somme + t * V, s[t]);
}

void espandi_e_avanti_tratto(const double* uscite_sotto, double* espanse_sotto,
                             const double* tessere, int32_t righe, int32_t numero_tessere,
                             int32_t da, int32_t a, double* somme) {
    espandi(uscite_sotto, espanse_sotto, da, a);
    const int64_t passo = static_cast<int64_t>(righe) * V;
    per_gruppi_di_tessere(numero_tessere, [&]<int32_t NT>(int32_t t) {
        avanti_tessere_tratto<NT>(tessere + t * passo, righe, da, a, espanse_sotto, somme + t * V);
    });
}

// A V x V block of a tile, in the layout of nuclei.h. The products w[k][j] * delta[k] are formed
// vector by vector from the weights before their correction, the weights are corrected in place,
// and then the stages of the transpose the layout has not done are applied and each lane of somme
// (one j) adds its k terms in ascending order. The additions come last because they are one
// chain of V dependent sums: placed after the independent corrections, the chain of one block
// runs while the next block is loaded and corrected. d[q & bassi] is the delta vector in the
// block's mixed form for the vectors q.
__attribute__((always_inline)) inline void indietro_e_correggi_blocco(double* blocco,
                                                                      const double* espanse,
                                                                      const Vettore* d,
                                                                      double* somme, double tasso) {
    Vettore r[V], p[V];
    for (int32_t q = 0; q < V; ++q) {
        r[q] = carica(blocco + q * V);
        p[q] = r[q] * d[q & bassi];
    }
    for (int32_t q = 0; q < V; ++q) {
        // Input times delta first, then the rate.
        const Vettore t = carica(espanse + q / G * V) * d[q & bassi];
        salva(blocco + q * V, tasso * t + r[q]);
    }
    fasi_trasposta<G, V, V>(p);
    Vettore s = carica(somme);
    for (int32_t k = 0; k < V; ++k) s = p[k] + s;
    salva(somme, s);
}

void indietro_e_correggi_tratto(double* tessere, int32_t righe, int32_t numero_tessere,
                                const double* espanse, const double* delta, double* somme,
                                double tasso) {
    // Tiles in ascending order, so that every sum meets its perceptrons k in ascending order.
    for (int32_t t = 0; t < numero_tessere; ++t) {
        double* tessera = tessere + static_cast<int64_t>(t) * righe * V;
        Vettore d[G];
        for (int32_t q = 0; q < G; ++q)
            for (int32_t c = 0; c < V; ++c) d[q][c] = delta[t * V + ((c & ~bassi) | q)];
        for (int32_t j = 0; j < righe; j += V)
            indietro_e_correggi_blocco(tessera + j * V, espanse + j / G * V, d, somme + j, tasso);
    }
}

void indietro_e_correggi(double* tessere, int32_t righe, int32_t numero_tessere,
                         const double* espanse, const double* delta, double* somme, double tasso) {
    for (int32_t j = 0; j < righe; ++j) somme[j] = 0.0;
    indietro_e_correggi_tratto(tessere, righe, numero_tessere, espanse, delta, somme, tasso);
}

void correggi_pixel(double* righe, int32_t larghezza, const RigaPixel* lista, int32_t quante,
                    double tasso) {
    for (int32_t p = 0; p < quante; ++p) {
        if (!(lista[p].da_correggere >= 0.0)) continue;
        double* riga = righe + static_cast<int64_t>(lista[p].riga) * larghezza;
        // The next row is asked for as this one is corrected: the rows are scattered.
        const double* dopo =
            righe + static_cast<int64_t>(lista[p + 1 < quante ? p + 1 : p].riga) * larghezza;
        const double x = lista[p].da_correggere;
        const double* delta = lista[p].delta;
        for (int32_t k = 0; k < larghezza; k += V) {
            if (k % 8 == 0) __builtin_prefetch(dopo + k, 1);
            const Vettore t = x * carica(delta + k);
            salva(riga + k, tasso * t + carica(riga + k));
        }
    }
}

void correggi_tessere(double* tessere, int32_t righe, int32_t numero_tessere,
                      const double* espanse, const double* delta, double tasso) {
    for (int32_t t = 0; t < numero_tessere; ++t) {
        double* tessera = tessere + static_cast<int64_t>(t) * righe * V;
        Vettore d[G];
        for (int32_t q = 0; q < G; ++q)
            for (int32_t c = 0; c < V; ++c) d[q][c] = delta[t * V + ((c & ~bassi) | q)];
        for (int32_t j = 0; j < righe; j += V) {
            double* blocco = tessera + j * V;
            for (int32_t q = 0; q < V; ++q) {
                const Vettore x = carica(espanse + (j + q) / G * V) * d[q & bassi];
                salva(blocco + q * V, tasso * x + carica(blocco + q * V));
            }
        }
    }
}

constexpr NucleiMotore nuclei_di_questo_insieme{V,
                                                G,
                                                correggi_e_avanti_pixel,
                                                espandi_e_avanti,
                                                indietro_e_correggi,
                                                correggi_pixel,
                                                correggi_tessere,
                                                espandi_e_avanti_tratto,
                                                indietro_e_correggi_tratto};

}  // namespace

}  // namespace classificatore
