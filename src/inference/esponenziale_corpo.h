// The exponential's algorithm, written once over the fused multiply-add it is given: included by
// esponenziale.cpp (the multiply-add in software) and esponenziale_fma.cpp (built with -mfma, the
// processor's). Everything has internal linkage, so that the linker can never give the plain
// build a function compiled with FMA instructions. docs/esponenziale.md says why each step is as
// it is.
#pragma once

#include <cstdint>

namespace classificatore {

struct CoppiaTabella {
    uint64_t coda;  // 2^(i/128) = alto * (1 + coda)
    uint64_t bit;   // the bits of alto, the double nearest 2^(i/128), less i << 45
};
extern const CoppiaTabella tabella_esponenziale[128];

namespace {

inline uint64_t bit_di(double x) { return __builtin_bit_cast(uint64_t, x); }
inline double da_bit(uint64_t u) { return __builtin_bit_cast(double, u); }

// e^x = 2^(k/128) * e^r, with k the integer nearest x * 128 / ln 2 and r = x - k ln 2 / 128.
constexpr double inverso_ln2_n = 0x1.71547652b82fep+7;       // 128 / ln 2
constexpr double meno_ln2_n_alto = -0x1.62e42fefa0000p-8;    // -ln 2 / 128, its leading bits
constexpr double meno_ln2_n_basso = -0x1.cf79abc9e3b3ap-47;  // and the rest
// Added to x * 128 / ln 2, leaves k in the low bits of its sum: 1.5 * 2^52.
constexpr double spostamento = 0x1.8p52;
// e^r - 1 ~ r + c2 r^2 + c3 r^3 + c4 r^4 + c5 r^5 for |r| <= ln 2 / 256.
constexpr double c2 = 0x1.ffffffffffdbdp-2;
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;

// The biased exponent field of x: the main path takes 2^-54 <= |x| < 512.
constexpr uint32_t cima_minima = 0x3c9;     // that of 2^-54
constexpr uint32_t cime_principali = 0x3f;  // up to that of 512, excluded
constexpr uint32_t cima_1024 = 0x409;
constexpr uint64_t bit_meno_infinito = 0xfff0000000000000;

// 2^(k/128) * (1 + tmp) where 2^(k/128) may lie outside the doubles: k > 0 near the overflow
// threshold, k < 0 near and through the subnormals.
template <auto fma>
double vicino_alle_soglie(double tmp, uint64_t bit_scala, uint64_t k) {
    if ((k & 0x80000000) == 0) {
        const double scala = da_bit(bit_scala - (uint64_t{1009} << 52));
        return 0x1p1009 * fma(scala, tmp, scala);
    }
    const double scala = da_bit(bit_scala + (uint64_t{1022} << 52));
    // Not fused: glibc's FMA build computes this product once, for y and for its error below.
    const double prodotto = scala * tmp;
    double y = scala + prodotto;
    if (y < 1.0) {
        // y * 2^-1022 will be subnormal and rounded a second time: round y once, in 1 + y.
        const double errore = scala - y + prodotto;
        const double alto = 1.0 + y;
        const double basso = 1.0 - alto + y + errore;
        y = (alto + basso) - 1.0;
        if (y == 0.0) return 0.0;  // not -0.0
    }
    return y * 0x1p-1022;
}

template <auto fma>
double esponenziale_con(double x) {
    uint32_t cima = bit_di(x) >> 52 & 0x7ff;
    if (cima - cima_minima >= cime_principali) {
        if (cima < cima_minima) return 1.0 + x;  // |x| < 2^-54, and ±0
        if (cima >= cima_1024) {
            if (bit_di(x) == bit_meno_infinito) return 0.0;
            // +inf, or NaN made quiet: glibc's 1.0 + x, written so that a compiler folding a
            // negation into the sum (1.0 + -z as 1.0 - z) can't change the sign of a NaN.
            if (cima == 0x7ff) return x + x;
            return bit_di(x) >> 63 ? 0.0 : __builtin_inf();
        }
        cima = 0;  // 512 <= |x| < 1024: the result may overflow or be subnormal
    }
    double kd = fma(x, inverso_ln2_n, spostamento);
    const uint64_t k = bit_di(kd);
    kd = kd - spostamento;
    double r = fma(kd, meno_ln2_n_alto, x);
    r = fma(kd, meno_ln2_n_basso, r);
    const CoppiaTabella& voce = tabella_esponenziale[k & 127];
    const uint64_t bit_scala = voce.bit + (k << 45);
    // tmp = tail + r + r^2 (c2 + r c3) + r^4 (c4 + r c5), fused as glibc's FMA build fuses it.
    const double r2 = r * r;
    const double p23 = fma(r, c3, c2);
    const double p45 = fma(r, c5, c4);
    const double tmp = fma(r2 * r2, p45, fma(p23, r2, r + da_bit(voce.coda)));
    if (cima == 0) return vicino_alle_soglie<fma>(tmp, bit_scala, k);
    const double scala = da_bit(bit_scala);
    return fma(scala, tmp, scala);
}

}  // namespace

}  // namespace classificatore
