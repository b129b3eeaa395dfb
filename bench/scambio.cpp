// What one step of the team costs on this machine with no arithmetic at all: n threads, each of
// which fills its part of a shared row (four cache lines, a member's share of a layer in a team
// of 8), publishes a counter, waits for every other thread's counter and reads their parts. The
// team waits like that 14 times a sample for the program's network (8 layers forward, 6 back),
// so 14 steps are the least a sample can take in a team of n, whatever its kernels do.
//
//   build/bench/bench/scambio [passi per misura]
//
// Each team size is measured 5 times, interleaved with the others; the median is printed.
#include <sched.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int valori_per_membro = 32;  // four lines of doubles
constexpr int passi_per_campione = 14;

// The part is kept twice, by the parity of the step: a thread writes the next step's only after
// every other has published this one, that is after each has read the last step's parts.
struct alignas(64) Membro {
    std::atomic<uint32_t> passo{0};
    alignas(64) double parte[2][valori_per_membro];
};

void lavora(std::vector<Membro>& membri, int io, uint32_t passi, double* somma) {
    const int n = static_cast<int>(membri.size());
    std::vector<char> visto(n);
    double s = 0.0;
    for (uint32_t passo = 1; passo <= passi; ++passo) {
        for (double& v : membri[io].parte[passo % 2]) v = passo;
        membri[io].passo.store(passo, std::memory_order_seq_cst);
        std::fill(visto.begin(), visto.end(), 0);
        visto[io] = 1;
        for (int restano = n - 1; restano > 0;) {
            for (int m = 0; m < n; ++m) {
                if (visto[m] || membri[m].passo.load(std::memory_order_acquire) < passo) continue;
                visto[m] = 1;
                --restano;
                for (double v : membri[m].parte[passo % 2]) s += v;
            }
            _mm_pause();
        }
    }
    *somma = s;
}

double ns_per_passo(int n, uint32_t passi) {
    std::vector<Membro> membri(n);
    std::vector<double> somme(n);
    std::vector<std::thread> fili;
    const auto inizio = std::chrono::steady_clock::now();
    for (int m = 1; m < n; ++m) fili.emplace_back(lavora, std::ref(membri), m, passi, &somme[m]);
    lavora(membri, 0, passi, &somme[0]);
    for (std::thread& filo : fili) filo.join();
    const auto fine = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(fine - inizio).count() / passi;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t passi = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    const int processori = sched_getaffinity(0, sizeof insieme, &insieme) == 0 ? CPU_COUNT(&insieme) : 1;
    if (processori < 2 || passi == 0) {
        std::printf("servono almeno 2 processori e un passo\n");
        return 1;
    }
    std::vector<std::vector<double>> misure(processori + 1);
    for (int giro = 0; giro < 5; ++giro)
        for (int n = 2; n <= processori; ++n) misure[n].push_back(ns_per_passo(n, passi));
    std::printf("Un passo della squadra senza calcoli (%u passi a misura, mediana di 5):\n", passi);
    for (int n = 2; n <= processori; ++n) {
        std::vector<double>& m = misure[n];
        std::nth_element(m.begin(), m.begin() + 2, m.end());
        std::printf("  %2d membri: %6.0f ns a passo, %5.1f us a campione (%d passi)\n", n, m[2],
                    m[2] * passi_per_campione / 1000.0, passi_per_campione);
    }
    return 0;
}
