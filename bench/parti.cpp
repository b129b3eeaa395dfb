// An epoch over mnist/ from the benchmark's network given to epoca_di_addestramento() as one call
// and as consecutive parts on one StatoAddestramento, the network checked at each call or vouched
// for (rete_invariata(), as reti and the Python module do), in rounds that take the three in turn
// (each from a fresh network and state), and the cost of one call for one sample on a state
// already made. Checks that every way gives the same bits, then prints the median seconds of each
// with their range, and the ratios; and the same in the process's CPU seconds, which a machine
// shared with other jobs stretches less than the wall clock's (the threads' time added up).
//
//   build/bench/bench/parti [CAMPIONI_PER_PARTE [GIRI [FILI]]]     (default 100 5 0: every CPU)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comune.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/training/addestramento.h"

using namespace classificatore;

namespace {

double secondi_da(std::chrono::steady_clock::time_point inizio) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
}

double cpu_adesso() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU seconds of each epoch, beside the wall clock's.
std::vector<double>* cpu_di_ora = nullptr;

// The epoch in parts of `passo` samples (all of them in one call when passo >= numero).
double epoca(ReteNeurale& rete, const Campioni& campioni, size_t passo, int32_t fili,
             bool garantita) {
    StatoAddestramento stato;
    stato.imposta_fili(fili);
    const auto inizio = std::chrono::steady_clock::now();
    const double cpu = cpu_adesso();
    for (size_t da = 0; da < campioni.numero; da += passo) {
        if (!epoca_di_addestramento(rete, campioni.parte(da, passo), LRE, stato)) std::exit(1);
        if (garantita) stato.rete_invariata();
    }
    cpu_di_ora->push_back(cpu_adesso() - cpu);
    return secondi_da(inizio);
}

double mediana(std::vector<double> valori) {
    std::sort(valori.begin(), valori.end());
    const size_t n = valori.size();
    return n % 2 ? valori[n / 2] : (valori[n / 2 - 1] + valori[n / 2]) / 2;
}

void riga(const char* nome, const std::vector<double>& tempi, double scala, const char* unita) {
    std::printf("| %s | %.3f %s (%.3f-%.3f) |\n", nome, mediana(tempi) * scala, unita,
                *std::min_element(tempi.begin(), tempi.end()) * scala,
                *std::max_element(tempi.begin(), tempi.end()) * scala);
}

}  // namespace

int main(int argc, char** argv) {
    const long passo = argc > 1 ? std::atol(argv[1]) : 100;
    const long giri = argc > 2 ? std::atol(argv[2]) : 5;
    const long fili = argc > 3 ? std::atol(argv[3]) : 0;
    if (argc > 4 || passo < 1 || giri < 1 || fili < 0) {
        std::fprintf(stderr, "uso: parti [CAMPIONI_PER_PARTE [GIRI [FILI]]]\n");
        return 2;
    }
    const auto dataset = mnist();
    if (!dataset) {
        std::fprintf(stderr, "parti: manca mnist/ (scripts/get-mnist)\n");
        return 2;
    }
    const Campioni campioni = campioni_di(*dataset);
    const ReteNeurale iniziale = rete_del_programma();
    std::vector<double> intera, in_parti, garantite, uno, uno_garantito;
    std::vector<double> cpu_intera, cpu_in_parti, cpu_garantite;
    for (long giro = 0; giro < giri; ++giro) {
        ReteNeurale a = iniziale, b = iniziale, c = iniziale;
        // In turn, so that a machine that speeds up or slows down weighs on all alike.
        for (long i = 0; i < 3; ++i) {
            switch ((giro + i) % 3) {
                case 0:
                    cpu_di_ora = &cpu_intera;
                    intera.push_back(epoca(a, campioni, campioni.numero, fili, false));
                    break;
                case 1:
                    cpu_di_ora = &cpu_in_parti;
                    in_parti.push_back(epoca(b, campioni, passo, fili, false));
                    break;
                default:
                    cpu_di_ora = &cpu_garantite;
                    garantite.push_back(epoca(c, campioni, passo, fili, true));
                    break;
            }
        }
        if (!stessi_bit(a, b) || !stessi_bit(a, c)) {
            std::fprintf(stderr, "parti: le parti non danno i bit della chiamata intera\n");
            return 1;
        }
        // One sample a call, on a state that has trained already: what an online learner pays.
        StatoAddestramento stato;
        stato.imposta_fili(static_cast<int32_t>(fili));
        if (!epoca_di_addestramento(a, campioni.parte(0, 1), LRE, stato)) return 1;
        const auto inizio = std::chrono::steady_clock::now();
        for (size_t i = 1; i <= 200; ++i)
            if (!epoca_di_addestramento(a, campioni.parte(i, 1), LRE, stato)) return 1;
        uno.push_back(secondi_da(inizio) / 200);
        const auto garantito = std::chrono::steady_clock::now();
        for (size_t i = 201; i <= 400; ++i) {
            stato.rete_invariata();
            if (!epoca_di_addestramento(a, campioni.parte(i, 1), LRE, stato)) return 1;
        }
        uno_garantito.push_back(secondi_da(garantito) / 200);
    }
    std::printf("| %zu samples, %ld rounds, fili %ld | median (range) |\n|---|---|\n",
                campioni.numero, giri, fili);
    riga("one call", intera, 1, "s");
    const std::string nome = std::to_string(passo) + " samples a call";
    riga(nome.c_str(), in_parti, 1, "s");
    riga((nome + ", vouched").c_str(), garantite, 1, "s");
    riga("one sample a call", uno, 1e3, "ms");
    riga("one sample a call, vouched", uno_garantito, 1e3, "ms");
    riga("one call, CPU", cpu_intera, 1, "s");
    riga((nome + ", CPU").c_str(), cpu_in_parti, 1, "s");
    riga((nome + ", vouched, CPU").c_str(), cpu_garantite, 1, "s");
    std::printf("parts / one call: %.3f checked, %.3f vouched; in CPU seconds %.3f and %.3f\n",
                mediana(in_parti) / mediana(intera), mediana(garantite) / mediana(intera),
                mediana(cpu_in_parti) / mediana(cpu_intera),
                mediana(cpu_garantite) / mediana(cpu_intera));
    return 0;
}
