// The exponential against the bits glibc 2.36's FMA build gives (tests/dati/esponenziale.txt,
// written by genera_campioni_esponenziale.cpp), on every way this build and processor have.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classificatore/numerica/esponenziale.h"
#include "insiemi.h"
#include "numerica/esponenziale_corpo.inc"
#include "numerica/vie.h"

using namespace classificatore;

namespace {

struct Campione {
    double argomento;
    uint64_t risultato;
};

std::vector<Campione> campioni_glibc() {
    std::vector<Campione> campioni;
    FILE* file = std::fopen(CLASSIFICATORE_SORGENTI "/tests/dati/esponenziale.txt", "r");
    if (!file) return campioni;
    uint64_t argomento = 0, risultato = 0;
    while (std::fscanf(file, "%" SCNx64 " %" SCNx64, &argomento, &risultato) == 2)
        campioni.push_back({std::bit_cast<double>(argomento), risultato});
    std::fclose(file);
    return campioni;
}

std::string esadecimale(double x) {
    char testo[64];
    std::snprintf(testo, sizeof testo, "%a", x);
    return testo;
}

class Vie : public PerViaEsponenziale {};

}  // namespace

TEST_P(Vie, DannoIBitDiGlibcSuOgniCampione) {
    const std::vector<Campione> campioni = campioni_glibc();
    // Every kind of argument and the thousands on which glibc's two builds disagree.
    ASSERT_GT(campioni.size(), 4000u);
    std::vector<double> x, e, s;
    for (const Campione& c : campioni) x.push_back(c.argomento);
    e.resize(x.size());
    s.resize(x.size());
    esponenziali(x.data(), e.data(), x.size());
    for (double& v : x) v = -v;
    sigmoidi(x.data(), s.data(), x.size());
    int sbagliati = 0;
    for (size_t i = 0; i < campioni.size() && sbagliati < 10; ++i) {
        const double a = campioni[i].argomento;
        const uint64_t atteso = campioni[i].risultato;
        const uint64_t sigmoide =
            std::bit_cast<uint64_t>(1.0 / (1.0 + std::bit_cast<double>(atteso)));
        const bool giusto = std::bit_cast<uint64_t>(esponenziale(a)) == atteso &&
                            std::bit_cast<uint64_t>(e[i]) == atteso &&
                            std::bit_cast<uint64_t>(s[i]) == sigmoide;
        if (!giusto) ++sbagliati;
        EXPECT_TRUE(giusto) << "exp(" << esadecimale(a) << "): attesi " << std::hex << atteso
                            << ", dati " << std::bit_cast<uint64_t>(esponenziale(a)) << " e "
                            << std::bit_cast<uint64_t>(e[i]) << ", sigmoide " << sigmoide << " e "
                            << std::bit_cast<uint64_t>(s[i]);
    }
}

// Arrays of every length up to two vectors and at every offset, with an argument off the main
// path in each position: the remainder loop and the lanes sent back to the scalar function.
TEST_P(Vie, OgniLunghezzaEOgniCorsiaFuoriStrada) {
    for (size_t n = 0; n <= 17; ++n) {
        for (size_t fuori = 0; fuori <= n; ++fuori) {
            std::vector<double> x(n), y(n);
            for (size_t i = 0; i < n; ++i) x[i] = 0.37 * static_cast<double>(i) - 3.0;
            if (fuori < n) x[fuori] = -708.5;  // a subnormal result
            esponenziali(x.data(), y.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(y[i]),
                          std::bit_cast<uint64_t>(esponenziale(x[i])))
                    << "n " << n << ", corsia " << i;
            const std::vector<double> z = x;
            sigmoidi(x.data(), x.data(), n);  // in place
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(x[i], 1.0 / (1.0 + esponenziale(-z[i]))) << "n " << n << ", corsia " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Esponenziale, Vie, ogni_insieme, nome_della_via);

TEST(Esponenziale, LaViaAutomaticaELaPiuVeloce) {
    const std::vector<Istruzioni> vie = esponenziale_per_insieme.disponibili();
    ASSERT_FALSE(vie.empty());
    EXPECT_EQ(vie.front(), Istruzioni::base);
    EXPECT_EQ(esponenziale_per_insieme.in_uso(), vie.back());
}

// The multiply-add in software against the C runtime's fma, which is exact: where a * b and c
// cancel, where the sum is a tie or next to one, subnormal, zero or past the largest double.
TEST(FmaSoftware, ArrotondaUnaVoltaComeFma) {
    const double minimo = std::numeric_limits<double>::denorm_min();
    const double massimo = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const double casi[][3] = {
        {1.0 + 0x1p-52, 1.0 - 0x1p-52, -1.0},      // leaves only -2^-104
        {1.0 + 0x1p-27, 1.0 + 0x1p-27, -1.0},      // an exact product of 55 bits
        {1.0 + 0x1p-52, 1.0 + 0x1p-52, 0x1p-105},  // a tie broken by c
        {1.0 + 0x1p-52, 1.0 + 0x1p-52, -0x1p-105},
        {1.0, 1.0, 0x1p-53},  // ties to even
        {1.0 + 0x1p-52, 1.0, 0x1p-53},
        {1.0, 1.0, 0x1p-1074},  // c far below: only the sticky bit
        {1.0, 1.0, -0x1p-1074},
        {0x1p-600, 0x1p-500, 0x1p-1074},  // subnormal results
        {0x1.8p-540, 0x1.8p-540, -0x1p-1073},
        {0x1p-1074, 0.5, 0.0},  // a tie below the smallest subnormal
        {-0x1p-1074, 0x1.8p-1, 0x1p-1074},
        {massimo, 2.0, -massimo},           // a product past the largest double
        {massimo, 1.0 + 0x1p-52, 0x1p970},  // overflow
        {3.0, 1.0 / 3.0, -1.0},
        {-0x1.3p-3, 0x1.7p+4, 0x1.1ap+1},
        {2.0, 0.5, -1.0},  // exact cancellation: +0
        {-2.0, 0.5, 1.0},
        {minimo, -minimo, 0.0},  // a product that rounds to -0
        {0.0, -1.0, 0.0},
        {inf, 1.0, -inf},
        {massimo, massimo, -inf},
        {0.0, inf, 1.0},
    };
    for (const auto& caso : casi) {
        const double atteso = std::fma(caso[0], caso[1], caso[2]);
        const double dato = fma_software(caso[0], caso[1], caso[2]);
        EXPECT_TRUE(std::bit_cast<uint64_t>(dato) == std::bit_cast<uint64_t>(atteso) ||
                    (std::isnan(atteso) && std::isnan(dato)))
            << esadecimale(caso[0]) << " * " << esadecimale(caso[1]) << " + "
            << esadecimale(caso[2]) << ": " << esadecimale(dato) << " invece di "
            << esadecimale(atteso);
    }
    // Random operands of random exponents, c often nearly -a * b.
    std::mt19937_64 generatore(7);
    const auto a_caso = [&](int esponente_massimo) {
        const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(generatore);
        const int esponente =
            static_cast<int>(generatore() % (2 * esponente_massimo + 1)) - esponente_massimo;
        return std::ldexp(mantissa, esponente);
    };
    int sbagliati = 0;
    for (int i = 0; i < 2000000 && sbagliati < 10; ++i) {
        const double a = a_caso(i % 2 ? 60 : 540), b = a_caso(i % 2 ? 60 : 540);
        double c = a_caso(i % 3 ? 120 : 1074);
        if (i % 4 == 0) c = -(a * b) * (1.0 + std::ldexp(a_caso(0), -40));
        const double atteso = std::fma(a, b, c), dato = fma_software(a, b, c);
        if (std::bit_cast<uint64_t>(atteso) == std::bit_cast<uint64_t>(dato)) continue;
        ++sbagliati;
        ADD_FAILURE() << esadecimale(a) << " * " << esadecimale(b) << " + " << esadecimale(c)
                      << ": " << esadecimale(dato) << " invece di " << esadecimale(atteso);
    }
}

// The table is 2^(i/128) = alto * (1 + coda) to about 106 bits: alto the nearest double, coda the
// nearest double to the relative rest, both recomputed here in 113-bit arithmetic by Newton's
// method on y^128 = 2^i. Those 113 bits leave the last bit of coda in doubt: it may differ by one.
// IEEE binary128: GCC's __float128 on x86-64, long double itself on aarch64 Linux.
#if defined(__x86_64__)
using Quadrupla = __float128;
#else
using Quadrupla = long double;
static_assert(std::numeric_limits<long double>::digits == 113);
#endif
TEST(Esponenziale, LaTabellaEDueAllaIDiviso128) {
    for (uint64_t i = 0; i < 128; ++i) {
        Quadrupla y = std::exp2(static_cast<double>(i) / 128.0);
        const Quadrupla due_alla_i = std::ldexp(1.0, static_cast<int>(i));
        for (int passo = 0; passo < 3; ++passo) {
            Quadrupla potenza = y;
            for (int quadrato = 0; quadrato < 7; ++quadrato) potenza *= potenza;
            y = y * 127 / 128 + due_alla_i / (128 * (potenza / y));
        }
        const double alto = static_cast<double>(y);
        const double coda = static_cast<double>((y - alto) / alto);
        EXPECT_EQ(tabella_esponenziale[i].bit + (i << 45), std::bit_cast<uint64_t>(alto)) << i;
        const int64_t distanza =
            static_cast<int64_t>(tabella_esponenziale[i].coda - std::bit_cast<uint64_t>(coda));
        EXPECT_LE(std::abs(distanza), 1) << i;
    }
}
