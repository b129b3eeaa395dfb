// The program's exponential against the C runtime's: how many of many arguments give other bits,
// and how long a call takes on each way. Not part of the test run.
//
//   sweep_esponenziale [miliardi di argomenti casuali, 1 se omesso]
//
// Random arguments: half of them random bit patterns (every double, NaNs and infinities too),
// half uniform in [-746, 710], the range where e^x is neither 0 nor inf nor 1; then 10^8 uniform
// in [-40, 40], the sigmoid's range in training. 0 differences is the bar where glibc runs its
// build with fused multiply-adds. Last, the software multiply-add on 10^8 hard triples.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "classificatore/numerica/esponenziale.h"
#include "numerica/vie.h"

using namespace classificatore;

namespace {

constexpr size_t blocco = 1 << 16;

void riempi(std::mt19937_64& generatore, std::vector<double>& x, bool solo_40) {
    std::uniform_real_distribution<double> tutto(-746.0, 710.0), quaranta(-40.0, 40.0);
    for (size_t i = 0; i < x.size(); ++i) {
        if (solo_40)
            x[i] = quaranta(generatore);
        else
            x[i] = i % 2 ? std::bit_cast<double>(generatore()) : tutto(generatore);
    }
}

// Counts, for every way, the arguments whose bits differ from std::exp's.
void confronta(const char* nome, uint64_t quanti, bool solo_40) {
    const std::vector<Istruzioni> vie = esponenziale_per_insieme.disponibili();
    std::vector<uint64_t> diverse(vie.size());
    std::vector<double> x(blocco), atteso(blocco), y(blocco);
    std::mt19937_64 generatore(solo_40 ? 40 : 2026);
    for (uint64_t fatti = 0; fatti < quanti; fatti += blocco) {
        riempi(generatore, x, solo_40);
        for (size_t i = 0; i < blocco; ++i) atteso[i] = std::exp(x[i]);
        for (size_t v = 0; v < vie.size(); ++v) {
            const InsiemeForzato via(esponenziale_per_insieme, vie[v]);
            if (vie[v] == Istruzioni::base || vie[v] == Istruzioni::fma)
                for (size_t i = 0; i < blocco; ++i) y[i] = esponenziale(x[i]);
            else
                esponenziali(x.data(), y.data(), blocco);
            for (size_t i = 0; i < blocco; ++i)
                diverse[v] += std::bit_cast<uint64_t>(y[i]) != std::bit_cast<uint64_t>(atteso[i]);
        }
    }
    std::printf("%s: %llu argomenti\n", nome, static_cast<unsigned long long>(quanti));
    for (size_t v = 0; v < vie.size(); ++v)
        std::printf("  %-8s %llu diversi\n", nome_via_esponenziale(vie[v]),
                    static_cast<unsigned long long>(diverse[v]));
}

template <class F>
double ns_per_valore(F&& calcola, size_t valori) {
    const auto inizio = std::chrono::steady_clock::now();
    constexpr int ripetizioni = 200;
    for (int r = 0; r < ripetizioni; ++r) calcola();
    const std::chrono::duration<double, std::nano> durata =
        std::chrono::steady_clock::now() - inizio;
    return durata.count() / (ripetizioni * static_cast<double>(valori));
}

// The time of a call on [-40, 40]: the scalar ways call by call, the vector ways per lane.
void cronometra() {
    std::vector<double> x(4096), y(4096);
    std::mt19937_64 generatore(1);
    riempi(generatore, x, true);
    volatile double pozzo = 0;
    const auto scalare = [&](double (*e)(double)) {
        return [&, e] {
            for (size_t i = 0; i < x.size(); ++i) y[i] = e(x[i]);
            pozzo = pozzo + y[0];
        };
    };
    std::printf("ns per valore, argomenti in [-40, 40]:\n  %-8s %.2f\n", "std::exp",
                ns_per_valore(scalare([](double v) { return std::exp(v); }), x.size()));
    for (Istruzioni via : esponenziale_per_insieme.disponibili()) {
        const InsiemeForzato forzata(esponenziale_per_insieme, via);
        const double scalari = ns_per_valore(scalare(esponenziale), x.size());
        const double array = ns_per_valore(
            [&] {
                esponenziali(x.data(), y.data(), x.size());
                pozzo = pozzo + y[0];
            },
            x.size());
        std::printf("  %-8s %.2f scalare, %.2f in esponenziali()\n", nome_via_esponenziale(via),
                    scalari, array);
    }
}

// fma_software against the C runtime's fma (exact) on triples made hard: c of any size next to
// a * b, c cancelling a * b to a few ulps, c half an ulp of a * b, where ties are decided.
void confronta_fma(uint64_t quante) {
    std::mt19937_64 generatore(53);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    const auto a_caso = [&](int da, int a) {
        const int esponente =
            da + static_cast<int>(generatore() % static_cast<uint64_t>(a - da + 1));
        const double m = mantissa(generatore);
        return std::ldexp(generatore() & 1 ? m : -m, esponente);
    };
    uint64_t diverse = 0;
    const auto piccolo = [&](int n) {
        return static_cast<double>(static_cast<int>(generatore() % (2 * n + 1)) - n);
    };
    for (uint64_t i = 0; i < quante; ++i) {
        const double a = a_caso(-40, 40), b = a_caso(-40, 40), p = a * b;
        const int e = std::ilogb(p);
        double c = a_caso(e - 110, e + 10);
        if (i % 3 == 1) c = -p + std::ldexp(piccolo(4), e - 52);
        if (i % 3 == 2)
            c = std::ldexp(piccolo(1) == 0.0 ? 1.0 : -1.0, e - 53) *
                (1.0 + std::ldexp(piccolo(1), -52));
        const double dato = fma_software(a, b, c), atteso = std::fma(a, b, c);
        diverse += std::bit_cast<uint64_t>(dato) != std::bit_cast<uint64_t>(atteso);
    }
    std::printf("fma_software: %llu terne, %llu diverse da std::fma\n",
                static_cast<unsigned long long>(quante), static_cast<unsigned long long>(diverse));
}

}  // namespace

int main(int argc, char** argv) {
    const double miliardi = argc > 1 ? std::atof(argv[1]) : 1.0;
    cronometra();
    confronta("tutto il dominio", static_cast<uint64_t>(miliardi * 1e9), false);
    confronta("[-40, 40]", static_cast<uint64_t>(miliardi * 1e8), true);
    confronta_fma(static_cast<uint64_t>(miliardi * 1e8));
    return 0;
}
