#include "classificatore/numerica/esponenziale.h"

#include <cmath>
#include <utility>

#include "numerica/esponenziale_corpo.inc"
#include "numerica/esponenziale_vie.h"
#include "numerica/vie.h"

namespace classificatore {

namespace {

using u128 = unsigned __int128;

// ±mantissa * 2^esponente, the mantissa's leading bit at bit 52.
struct Scomposto {
    uint64_t mantissa;
    int esponente;
    bool negativo;
};

Scomposto scomponi(double x) {  // x finite and nonzero
    const uint64_t u = bit_di(x);
    uint64_t mantissa = u & ((uint64_t{1} << 52) - 1);
    int esponente = static_cast<int>(u >> 52 & 0x7ff);
    if (esponente == 0) {  // subnormal
        const int spinta = __builtin_clzll(mantissa) - 11;
        mantissa <<= spinta;
        esponente = 1 - spinta;
    } else {
        mantissa |= uint64_t{1} << 52;
    }
    return {mantissa, esponente - 1075, (u >> 63) != 0};
}

int lunghezza(u128 v) {  // v != 0
    const uint64_t alto = static_cast<uint64_t>(v >> 64);
    return alto ? 128 - __builtin_clzll(alto) : 64 - __builtin_clzll(static_cast<uint64_t>(v));
}

// A term of the sum: ±valore * 2^esponente, with the leading bit of valore at bit 124.
struct Termine {
    u128 valore;
    int esponente;
    bool negativo;
};

// a * b + c rounded once, for finite nonzero a, b, c. The exact product has at most 106 bits;
// both terms are widened to 125, the smaller shifted right under a sticky bit in bit 0. The low
// 19 bits of both terms are zero, so a shift that can lose bits leaves the sum above 2^123 and at
// least 70 bits below the rounding point: the sticky bit then decides every tie correctly.
double fma_finita(double a, double b, double c) {
    const Scomposto sa = scomponi(a), sb = scomponi(b), sc = scomponi(c);
    const u128 prodotto = static_cast<u128>(sa.mantissa) * sb.mantissa;
    const int spinta = 125 - lunghezza(prodotto);
    Termine x{prodotto << spinta, sa.esponente + sb.esponente - spinta, sa.negativo != sb.negativo};
    Termine y{static_cast<u128>(sc.mantissa) << 72, sc.esponente - 72, sc.negativo};
    if (y.esponente > x.esponente || (y.esponente == x.esponente && y.valore > x.valore))
        std::swap(x, y);
    const int distanza = x.esponente - y.esponente;
    u128 minore = y.valore;
    if (distanza >= 128) {
        minore = 1;
    } else if (distanza > 0) {
        const bool persi = (minore & ((u128{1} << distanza) - 1)) != 0;
        minore = (minore >> distanza) | static_cast<u128>(persi);
    }
    const u128 somma = x.negativo == y.negativo ? x.valore + minore : x.valore - minore;
    if (somma == 0) return 0.0;  // exact cancellation is +0 when rounding to nearest
    // Keep 53 bits, or fewer where the result is subnormal: its last bit is 2^-1074.
    int scarto = lunghezza(somma) - 53;
    if (x.esponente + scarto < -1074) scarto = -1074 - x.esponente;
    uint64_t q = 0;
    if (scarto <= 0) {
        q = static_cast<uint64_t>(somma << -scarto);
    } else if (scarto < 128) {
        q = static_cast<uint64_t>(somma >> scarto);
        const u128 resto = somma & ((u128{1} << scarto) - 1);
        const u128 meta = u128{1} << (scarto - 1);
        if (resto > meta || (resto == meta && (q & 1))) ++q;
    }  // else below half the smallest subnormal: 0
    const double modulo = std::ldexp(static_cast<double>(q), x.esponente + scarto);
    return x.negativo ? -modulo : modulo;
}

// x + y rounded to odd: the sum itself when exact, else whichever of its two neighbours has an
// odd last bit. Finite normal x and y whose sum doesn't overflow.
double somma_dispari(double x, double y) {
    const double somma = x + y;
    const double parte_y = somma - x;
    const double errore = (x - (somma - parte_y)) + (y - parte_y);
    uint64_t bit = bit_di(somma);
    if (errore != 0.0 && (bit & 1) == 0) bit += (errore > 0.0) == (somma > 0.0) ? 1 : -1;
    return da_bit(bit);
}

// The halves of x, of 26 bits each at most, for Dekker's exact product.
void dividi(double x, double& alto, double& basso) {
    const double t = 134217729.0 * x;  // 2^27 + 1
    alto = t - (t - x);
    basso = x - alto;
}

// a * b + c rounded once, in double arithmetic alone (Boldo and Melquiond, "Emulation of FMA and
// correctly rounded sums: proved algorithms using rounding to odd", IEEE Trans. Computers 2008):
// the product split exactly in p + e (Dekker), c + p split exactly in somma + coda (Knuth), and
// somma + (coda + e) rounded to nearest with the inner sum rounded to odd. Exact where nothing
// overflows or underflows: in_fascia() says where that is sure.
double fma_per_somme(double a, double b, double c) {
    const double p = a * b;
    double a_alto, a_basso, b_alto, b_basso;
    dividi(a, a_alto, a_basso);
    dividi(b, b_alto, b_basso);
    const double e =
        ((a_alto * b_alto - p) + a_alto * b_basso + a_basso * b_alto) + a_basso * b_basso;
    const double somma = c + p;
    const double parte_p = somma - c;
    const double coda = (c - (somma - parte_p)) + (p - parte_p);
    return somma + somma_dispari(coda, e);
}

// Unbiased exponents of a and b in [-600, 500], of a * b and c in [-850, 850]: the split can't
// overflow and every error term, down to 2^-956, is a normal double.
bool in_fascia(double a, double b, double c) {
    const int ea = static_cast<int>(bit_di(a) >> 52 & 0x7ff) - 1023;
    const int eb = static_cast<int>(bit_di(b) >> 52 & 0x7ff) - 1023;
    const int ec = static_cast<int>(bit_di(c) >> 52 & 0x7ff) - 1023;
    return ea >= -600 && ea <= 500 && eb >= -600 && eb <= 500 && ea + eb >= -850 &&
           ea + eb <= 850 && ec >= -850 && ec <= 850;
}

}  // namespace

double fma_software(double a, double b, double c) {
    if (in_fascia(a, b, c)) return fma_per_somme(a, b, c);  // every multiply-add of esponenziale()
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0.0 || b == 0.0) return a * b + c;
    if (!std::isfinite(c)) return c + c;  // c itself (a NaN made quiet), whatever a * b is
    if (c == 0.0) return a * b;           // keeps the sign of a product that rounds to 0
    return fma_finita(a, b, c);
}

CLASSIFICATORE_CORPI(esponenziale, CorpoEsponenziale, esponenziale_per_insieme);

double esponenziale(double x) { return esponenziale_per_insieme.attivo().scalare(x); }

void esponenziali(const double* x, double* y, size_t n) {
    esponenziale_per_insieme.attivo().esponenziali(x, y, n);
}

void sigmoidi(const double* z, double* y, size_t n) {
    esponenziale_per_insieme.attivo().sigmoidi(z, y, n);
}

const char* nome_via_esponenziale(Istruzioni istruzioni) {
    return istruzioni == Istruzioni::base ? "software" : nome_istruzioni(istruzioni);
}

}  // namespace classificatore
