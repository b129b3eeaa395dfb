// The exponential in 4 lanes. Built with -mavx2 -mfma.
#include <immintrin.h>

#include "numerica/esponenziale_corsie.inc"

namespace classificatore::insieme_avx2 {

namespace {

// Gives the lane templates esponenziali_corsie and sigmoidi_corsie their 256-bit operations, as
// stateless static functions over four doubles or four 64-bit integers. The come_ casts keep the
// bits and convert no value, so a lane can pass between arithmetic and work on its exponent field.
// The record at the end joins both instantiations to the scalar function of insieme_fma.
struct Avx2 {
    using Reale = __m256d;
    using Intero = __m256i;
    static constexpr int corsie = 4;
    static Reale reale(double x) { return _mm256_set1_pd(x); }
    static Intero intero(int64_t x) { return _mm256_set1_epi64x(x); }
    // The unaligned load asks no more than a double's own alignment of p, but all four values must
    // be readable.
    static Reale carica(const double* p) { return _mm256_loadu_pd(p); }
    static void salva(double* p, Reale x) { _mm256_storeu_pd(p, x); }
    static Intero come_intero(Reale x) { return _mm256_castpd_si256(x); }
    static Reale come_reale(Intero x) { return _mm256_castsi256_pd(x); }
    static Reale fma(Reale a, Reale b, Reale c) { return _mm256_fmadd_pd(a, b, c); }
    static Reale piu(Reale a, Reale b) { return _mm256_add_pd(a, b); }
    static Reale meno(Reale a, Reale b) { return _mm256_sub_pd(a, b); }
    static Reale per(Reale a, Reale b) { return _mm256_mul_pd(a, b); }
    static Reale diviso(Reale a, Reale b) { return _mm256_div_pd(a, b); }
    static Intero e(Intero a, Intero b) { return _mm256_and_si256(a, b); }
    static Intero o_esclusivo(Intero a, Intero b) { return _mm256_xor_si256(a, b); }
    static Intero piu_intero(Intero a, Intero b) { return _mm256_add_epi64(a, b); }
    // Zeros enter from the top, so the sign bit lands at bit 11: 1.0 gives 1023, -1.0 gives 3071.
    static Intero destra_52(Intero a) { return _mm256_srli_epi64(a, 52); }
    static Intero sinistra_45(Intero a) { return _mm256_slli_epi64(a, 45); }
    static Intero sinistra_1(Intero a) { return _mm256_slli_epi64(a, 1); }
    static Intero raccogli(const long long* base, Intero i) {
        return _mm256_i64gather_epi64(base, i, 8);
    }
    // The lanes whose exponent field is below cima_minima or past the main path's, as bits.
    static unsigned fuori_strada(Intero cima) {
        // AVX2 orders 64-bit integers only as signed and only by >, hence one comparison for each
        // end of the range. With lanes 0 and 2 outside it the result is 0b0101.
        const Intero sotto = _mm256_cmpgt_epi64(intero(cima_minima), cima);
        const Intero sopra = _mm256_cmpgt_epi64(cima, intero(cima_minima + cime_principali - 1));
        return static_cast<unsigned>(_mm256_movemask_pd(come_reale(_mm256_or_si256(sotto, sopra))));
    }
};

}  // namespace

// A namespace-scope const is local to its file unless declared extern first; without this the
// record couldn't be linked from another file.
extern const CorpoEsponenziale esponenziale;
constinit const CorpoEsponenziale esponenziale{insieme_fma::scalare, esponenziali_corsie<Avx2>,
                                              sigmoidi_corsie<Avx2>};

}  // namespace classificatore::insieme_avx2
