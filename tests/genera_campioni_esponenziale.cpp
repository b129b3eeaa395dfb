// Writes tests/dati/esponenziale.txt, the arguments and results the exponential's test holds it
// to: "argomento risultato" as the hex bits of two doubles, one pair a line. The results are this
// machine's std::exp, which must be glibc 2.36's build with fused multiply-adds. The lines are
// every kind of argument, then each argument of a large sweep on which glibc's build without
// fused multiply-adds (run by this same program under GLIBC_TUNABLES) gives other bits.
//
//   genera_campioni_esponenziale > tests/dati/esponenziale.txt
#include <gnu/libc-version.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<double> classi() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {0.0,
                             -0.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::bit_cast<double>(uint64_t{0x7ff0000000000001}),  // signalling
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             0x0.fffffffffffffp-1022,
                             -0x1p-1030,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             1.0,
                             -1.0,
                             0.5,
                             0x1.62e42fefa39efp-1,
                             40.0,
                             -40.0};
    // Where the paths part: |x| = 2^-54 (below it e^x is 1 + x), 512 and 1024 (near the
    // thresholds), the overflow threshold, the first subnormal result, the last nonzero one.
    const double bordi[] = {0x1p-54,
                            512.0,
                            1024.0,
                            0x1.62e42fefa39efp+9,
                            -0x1.6232bdd7abcd2p+9,
                            -0x1.74385446d71c3p+9,
                            -0x1.74910d52d3051p+9,
                            -0x1.74910d52d3052p+9};
    for (double bordo : bordi) {
        for (double segno : {1.0, -1.0}) {
            double su = segno * bordo, giu = su;
            x.push_back(su);
            for (int passo = 0; passo < 4; ++passo) {
                su = std::nextafter(su, inf);
                giu = std::nextafter(giu, -inf);
                x.push_back(su);
                x.push_back(giu);
            }
        }
    }
    return x;
}

// 2,000,000 evenly spaced in [-40, 40], 4,000,000 random in [-745, 710], 1,000,000 random in
// each of the ranges next to the thresholds.
std::vector<double> sweep() {
    std::vector<double> x;
    for (int i = 0; i < 2000000; ++i) x.push_back(-40.0 + 80.0 * i / 1999999.0);
    std::mt19937_64 generatore(20260101);
    const auto casuali = [&](double da, double a, int quanti) {
        std::uniform_real_distribution<double> distribuzione(da, a);
        for (int i = 0; i < quanti; ++i) x.push_back(distribuzione(generatore));
    };
    casuali(-745.2, 710.0, 4000000);
    casuali(-745.2, -708.0, 1000000);
    casuali(700.0, 709.8, 1000000);
    return x;
}

void stampa_esponenziali(const std::vector<double>& x) {
    for (double v : x) std::printf("%016" PRIx64 "\n", std::bit_cast<uint64_t>(std::exp(v)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--solo-sweep") == 0) {
        stampa_esponenziali(sweep());
        return 0;
    }
    if (std::strcmp(gnu_get_libc_version(), "2.36") != 0 || !__builtin_cpu_supports("fma") ||
        !__builtin_cpu_supports("avx2")) {
        std::fprintf(stderr, "serve glibc 2.36 su un processore con FMA e AVX2\n");
        return 1;
    }
    FILE* senza_fma = popen(
        ("GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA '" + std::string(argv[0]) + "' --solo-sweep")
            .c_str(),
        "r");
    if (!senza_fma) return 1;
    for (double v : classi())
        std::printf("%016" PRIx64 " %016" PRIx64 "\n", std::bit_cast<uint64_t>(v),
                    std::bit_cast<uint64_t>(std::exp(v)));
    int diverse = 0;
    const std::vector<double> x = sweep();
    for (double v : x) {
        uint64_t altro = 0;
        if (std::fscanf(senza_fma, "%" SCNx64, &altro) != 1) return 1;
        const uint64_t risultato = std::bit_cast<uint64_t>(std::exp(v));
        if (risultato == altro) continue;
        std::printf("%016" PRIx64 " %016" PRIx64 "\n", std::bit_cast<uint64_t>(v), risultato);
        ++diverse;
    }
    std::fprintf(stderr, "%d argomenti su %zu danno bit diversi senza FMA\n", diverse, x.size());
    return pclose(senza_fma) == 0 && diverse > 0 ? 0 : 1;
}
