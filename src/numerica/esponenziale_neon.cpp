// The exponential in 2 lanes of NEON, which every aarch64 processor has with its fused
// multiply-add: GCC's vectors for the plain operations (one NEON instruction each, never fused
// under -ffp-contract=off) and NEON's fmla, written out, for each multiply-add.
#include <arm_neon.h>

#include "numerica/esponenziale_corsie.inc"

namespace classificatore::insieme_neon {

namespace {

struct Neon {
    typedef double Reale __attribute__((vector_size(16)));
    typedef int64_t Intero __attribute__((vector_size(16)));
    static constexpr int corsie = 2;
    static Reale reale(double x) { return Reale{x, x}; }
    static Intero intero(int64_t x) { return Intero{x, x}; }
    static Reale carica(const double* p) { return Reale{p[0], p[1]}; }
    static void salva(double* p, Reale x) {
        p[0] = x[0];
        p[1] = x[1];
    }
    static Intero come_intero(Reale x) { return __builtin_bit_cast(Intero, x); }
    static Reale come_reale(Intero x) { return __builtin_bit_cast(Reale, x); }
    // a * b + c rounded once.
    static Reale fma(Reale a, Reale b, Reale c) {
        return __builtin_bit_cast(
            Reale, vfmaq_f64(__builtin_bit_cast(float64x2_t, c), __builtin_bit_cast(float64x2_t, a),
                             __builtin_bit_cast(float64x2_t, b)));
    }
    static Reale piu(Reale a, Reale b) { return a + b; }
    static Reale meno(Reale a, Reale b) { return a - b; }
    static Reale per(Reale a, Reale b) { return a * b; }
    static Reale diviso(Reale a, Reale b) { return a / b; }
    static Intero e(Intero a, Intero b) { return a & b; }
    static Intero o_esclusivo(Intero a, Intero b) { return a ^ b; }
    static Intero piu_intero(Intero a, Intero b) { return a + b; }
    // Logical shifts, as the exponent field and the table's index need: the bits as unsigned.
    static Intero destra_52(Intero a) {
        typedef uint64_t Naturale __attribute__((vector_size(16)));
        return __builtin_bit_cast(Intero, __builtin_bit_cast(Naturale, a) >> 52);
    }
    static Intero sinistra_45(Intero a) {
        typedef uint64_t Naturale __attribute__((vector_size(16)));
        return __builtin_bit_cast(Intero, __builtin_bit_cast(Naturale, a) << 45);
    }
    static Intero sinistra_1(Intero a) {
        typedef uint64_t Naturale __attribute__((vector_size(16)));
        return __builtin_bit_cast(Intero, __builtin_bit_cast(Naturale, a) << 1);
    }
    static Intero raccogli(const long long* base, Intero i) { return Intero{base[i[0]], base[i[1]]}; }
    // The lanes whose exponent field is below cima_minima or past the main path's, as bits.
    static unsigned fuori_strada(Intero cima) {
        const Intero fuori = (cima < intero(cima_minima)) | (cima > intero(cima_minima + cime_principali - 1));
        return static_cast<unsigned>(fuori[0] & 1) | static_cast<unsigned>(fuori[1] & 1) << 1;
    }
};

}  // namespace

extern const CorpoEsponenziale esponenziale;
constinit const CorpoEsponenziale esponenziale{insieme_fma::scalare, esponenziali_corsie<Neon>,
                                              sigmoidi_corsie<Neon>};

}  // namespace classificatore::insieme_neon
