// The exponential in 8 lanes: esponenziale_con()'s main path, the same operations in the same
// order in every lane, each fused one an FMA instruction. Built with -mavx512f.
// GCC 12 warns of the undefined vectors inside its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "inference/esponenziale_corpo.h"
#include "inference/esponenziale_vie.h"

namespace {

// Computes e^x in eight lanes. For x = -1, k = -185 = -2 * 128 + 71: table entry 71, divided by 4,
// times e^r with r about 0.0018.
__m512d esponenziale_8(__m512d x) {
    const __m512i cima =
        _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(x), 52), _mm512_set1_epi64(0x7ff));
    // One unsigned comparison checks both ends: a field below cima_minima wraps to a huge number,
    // while that of 1.0 gives 0x3ff - 0x3c9 = 54, under the limit of 63.
    const __mmask8 fuori = _mm512_cmpge_epu64_mask(
        _mm512_sub_epi64(cima, _mm512_set1_epi64(cima_minima)), _mm512_set1_epi64(cime_principali));
    __m512d kd = _mm512_fmadd_pd(x, _mm512_set1_pd(inverso_ln2_n), _mm512_set1_pd(spostamento));
    const __m512i k = _mm512_castpd_si512(kd);
    kd = _mm512_sub_pd(kd, _mm512_set1_pd(spostamento));
    __m512d r = _mm512_fmadd_pd(kd, _mm512_set1_pd(meno_ln2_n_alto), x);
    r = _mm512_fmadd_pd(kd, _mm512_set1_pd(meno_ln2_n_basso), r);
    // The low seven bits of a negative k still give an index from 0 to 127, since k is in two's
    // complement.
    const __m512i voce = _mm512_slli_epi64(_mm512_and_si512(k, _mm512_set1_epi64(127)), 1);
    const auto* tabella = reinterpret_cast<const long long*>(tabella_esponenziale);
    // This gather takes the indices before the base address, the reverse of the AVX2 one.
    const __m512d coda = _mm512_castsi512_pd(_mm512_i64gather_epi64(voce, tabella, 8));
    // The table's bit has i << 45 taken off, so adding k << 45 restores it and puts the whole
    // powers of two in the exponent; the high bits of k fall off in the shift.
    const __m512i bit_scala =
        _mm512_add_epi64(_mm512_i64gather_epi64(voce, tabella + 1, 8), _mm512_slli_epi64(k, 45));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d p23 = _mm512_fmadd_pd(r, _mm512_set1_pd(c3), _mm512_set1_pd(c2));
    const __m512d p45 = _mm512_fmadd_pd(r, _mm512_set1_pd(c5), _mm512_set1_pd(c4));
    const __m512d tmp = _mm512_fmadd_pd(_mm512_mul_pd(r2, r2), p45,
                                        _mm512_fmadd_pd(p23, r2, _mm512_add_pd(r, coda)));
    const __m512d scala = _mm512_castsi512_pd(bit_scala);
    __m512d y = _mm512_fmadd_pd(scala, tmp, scala);
    if (fuori) {
        alignas(64) double xs[8], ys[8];
        _mm512_store_pd(xs, x);
        _mm512_store_pd(ys, y);
        for (int c = 0; c < 8; ++c)
            if (fuori >> c & 1) ys[c] = esponenziale_fma(xs[c]);
        y = _mm512_load_pd(ys);
    }
    return y;
}

}  // namespace

// Blocks of 8, then one at a time: n = 11 makes one vector and 3 scalar calls, and n below 8 only
// scalar ones.
void esponenziali_avx512(const double* x, double* y, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(y + i, esponenziale_8(_mm512_loadu_pd(x + i)));
    for (; i < n; ++i) y[i] = esponenziale_fma(x[i]);
}

void sigmoidi_avx512(const double* z, double* y, size_t n) {
    const __m512d uno = _mm512_set1_pd(1.0);
    // The sign is flipped on integers because the floating-point xor on 512 bits belongs to
    // AVX-512DQ, which -mavx512f alone doesn't enable.
    const __m512i segno = _mm512_set1_epi64(INT64_MIN);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d meno_z = _mm512_castsi512_pd(
            _mm512_xor_si512(_mm512_castpd_si512(_mm512_loadu_pd(z + i)), segno));
        const __m512d e = esponenziale_8(meno_z);
        _mm512_storeu_pd(y + i, _mm512_div_pd(uno, _mm512_add_pd(uno, e)));
    }
    for (; i < n; ++i) y[i] = 1.0 / (1.0 + esponenziale_fma(-z[i]));
}
