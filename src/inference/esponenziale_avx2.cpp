// The exponential in 4 lanes: esponenziale_con()'s main path, the same operations in the same
// order in every lane, each fused one an FMA instruction. Built with -mavx2 -mfma.
#include <immintrin.h>

#include "inference/esponenziale_corpo.h"
#include "inference/esponenziale_vie.h"

namespace {

// Computes e^x in four lanes. For x = 1, x * 128 / ln 2 is about 184.66, so k = 185 = 128 + 57:
// table entry 57, one doubling, and r about -0.0018.
__m256d esponenziale_4(__m256d x) {
    const __m256i cima =
        _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(x), 52), _mm256_set1_epi64x(0x7ff));
    // AVX2 compares 64-bit integers only as signed, which is enough for an 11-bit exponent field;
    // the main path is 0x3c9 to 0x407.
    const __m256i fuori = _mm256_or_si256(
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(cima_minima), cima),
        _mm256_cmpgt_epi64(cima, _mm256_set1_epi64x(cima_minima + cime_principali - 1)));
    __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(inverso_ln2_n), _mm256_set1_pd(spostamento));
    const __m256i k = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, _mm256_set1_pd(spostamento));
    __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(meno_ln2_n_alto), x);
    r = _mm256_fmadd_pd(kd, _mm256_set1_pd(meno_ln2_n_basso), r);
    // Entries are pairs of 64-bit words, so entry 57 starts at word 114: coda there, bit in the
    // next.
    const __m256i voce = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(127)), 1);
    const auto* tabella = reinterpret_cast<const long long*>(tabella_esponenziale);
    const __m256d coda = _mm256_castsi256_pd(_mm256_i64gather_epi64(tabella, voce, 8));
    const __m256i bit_scala =
        _mm256_add_epi64(_mm256_i64gather_epi64(tabella + 1, voce, 8), _mm256_slli_epi64(k, 45));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(c3), _mm256_set1_pd(c2));
    const __m256d p45 = _mm256_fmadd_pd(r, _mm256_set1_pd(c5), _mm256_set1_pd(c4));
    // Keep this nesting: grouped otherwise, the sum rounds differently and the lanes no longer
    // match the scalar function.
    const __m256d tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), p45,
                                        _mm256_fmadd_pd(p23, r2, _mm256_add_pd(r, coda)));
    const __m256d scala = _mm256_castsi256_pd(bit_scala);
    __m256d y = _mm256_fmadd_pd(scala, tmp, scala);
    // The values computed above mean nothing in the marked lanes, so the scalar function replaces
    // them; the other lanes keep theirs.
    if (const int maschera = _mm256_movemask_pd(_mm256_castsi256_pd(fuori))) {
        alignas(32) double xs[4], ys[4];
        _mm256_store_pd(xs, x);
        _mm256_store_pd(ys, y);
        for (int c = 0; c < 4; ++c)
            if (maschera >> c & 1) ys[c] = esponenziale_fma(xs[c]);
        y = _mm256_load_pd(ys);
    }
    return y;
}

}  // namespace

// Neither array needs alignment. With n = 11, two vectors cover 8 elements and the scalar loop the
// last 3.
void esponenziali_avx2(const double* x, double* y, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, esponenziale_4(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i) y[i] = esponenziale_fma(x[i]);
}

void sigmoidi_avx2(const double* z, double* y, size_t n) {
    const __m256d uno = _mm256_set1_pd(1.0);
    // Flipping the sign bit negates as the scalar -z does, zeros included: z = 0 becomes -0.0,
    // whose exponential is 1, and y is 0.5.
    const __m256d segno = _mm256_set1_pd(-0.0);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d e = esponenziale_4(_mm256_xor_pd(_mm256_loadu_pd(z + i), segno));
        _mm256_storeu_pd(y + i, _mm256_div_pd(uno, _mm256_add_pd(uno, e)));
    }
    for (; i < n; ++i) y[i] = 1.0 / (1.0 + esponenziale_fma(-z[i]));
}
