// The exponential in 8 lanes. Built with -mavx512f.
// GCC 12 warns of the undefined vectors inside its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "numerica/esponenziale_corsie.inc"

namespace classificatore::insieme_avx512 {

namespace {

// Supplies the same set of operations as the 4-lane struct, over eight doubles or eight 64-bit
// integers, so that the shared lane templates can be instantiated at 512 bits. Reale and Intero
// are two views of one register's bits, and nothing is kept between calls. The constant at the end
// publishes the two array functions beside the one-value function of insieme_fma.
struct Avx512 {
    using Reale = __m512d;
    using Intero = __m512i;
    static constexpr int corsie = 8;
    static Reale reale(double x) { return _mm512_set1_pd(x); }
    static Intero intero(int64_t x) { return _mm512_set1_epi64(x); }
    static Reale carica(const double* p) { return _mm512_loadu_pd(p); }
    static void salva(double* p, Reale x) { _mm512_storeu_pd(p, x); }
    static Intero come_intero(Reale x) { return _mm512_castpd_si512(x); }
    static Reale come_reale(Intero x) { return _mm512_castsi512_pd(x); }
    // Must stay a single fused instruction: a product and then a sum would round twice and could
    // change the last bit from the scalar function's.
    static Reale fma(Reale a, Reale b, Reale c) { return _mm512_fmadd_pd(a, b, c); }
    static Reale piu(Reale a, Reale b) { return _mm512_add_pd(a, b); }
    static Reale meno(Reale a, Reale b) { return _mm512_sub_pd(a, b); }
    static Reale per(Reale a, Reale b) { return _mm512_mul_pd(a, b); }
    static Reale diviso(Reale a, Reale b) { return _mm512_div_pd(a, b); }
    static Intero e(Intero a, Intero b) { return _mm512_and_si512(a, b); }
    static Intero o_esclusivo(Intero a, Intero b) { return _mm512_xor_si512(a, b); }
    static Intero piu_intero(Intero a, Intero b) { return _mm512_add_epi64(a, b); }
    static Intero destra_52(Intero a) { return _mm512_srli_epi64(a, 52); }
    static Intero sinistra_45(Intero a) { return _mm512_slli_epi64(a, 45); }
    static Intero sinistra_1(Intero a) { return _mm512_slli_epi64(a, 1); }
    static Intero raccogli(const long long* base, Intero i) {
        // The index comes before the base here, the reverse of the AVX2 intrinsic; the scale of 8
        // bytes makes i count 64-bit entries.
        return _mm512_i64gather_epi64(i, base, 8);
    }
    // The lanes whose exponent field is below cima_minima or past the main path's, as bits.
    static unsigned fuori_strada(Intero cima) {
        // One unsigned comparison covers both ends: a field below cima_minima wraps round, one
        // below giving 2^64 - 1, and so counts as too large. The mask already has lane i in bit i.
        return _mm512_cmpge_epu64_mask(_mm512_sub_epi64(cima, intero(cima_minima)),
                                       intero(cime_principali));
    }
};

}  // namespace

extern const CorpoEsponenziale esponenziale;
// constinit makes the compiler refuse any run-time initialisation, so the pointers are in place
// before any dynamic initialiser runs.
constinit const CorpoEsponenziale esponenziale{insieme_fma::scalare, esponenziali_corsie<Avx512>,
                                              sigmoidi_corsie<Avx512>};

}  // namespace classificatore::insieme_avx512
