// An epoch over mnist/ from the benchmark's network given to epoca_di_addestramento() as one call
// and as consecutive parts on one StatoAddestramento, in rounds that alternate the two (each from
// a fresh network and state), and the cost of one call for one sample on a state already made.
// Checks that both ways give the same bits, then prints the median seconds of each with their
// range, and their ratio.
//
//   build/bench/bench/parti [CAMPIONI_PER_PARTE [GIRI [FILI]]]     (default 100 5 0: every CPU)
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

// The epoch in parts of `passo` samples (all of them in one call when passo >= numero).
double epoca(ReteNeurale& rete, const Campioni& campioni, size_t passo, int32_t fili) {
    StatoAddestramento stato;
    stato.imposta_fili(fili);
    const auto inizio = std::chrono::steady_clock::now();
    for (size_t da = 0; da < campioni.numero; da += passo)
        if (!epoca_di_addestramento(rete, campioni.parte(da, passo), LRE, stato)) std::exit(1);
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
    std::vector<double> intera, in_parti, uno;
    for (long giro = 0; giro < giri; ++giro) {
        ReteNeurale a = iniziale, b = iniziale;
        // Alternated, so that a machine that speeds up or slows down weighs on both alike.
        if (giro % 2 == 0) {
            intera.push_back(epoca(a, campioni, campioni.numero, fili));
            in_parti.push_back(epoca(b, campioni, passo, fili));
        } else {
            in_parti.push_back(epoca(b, campioni, passo, fili));
            intera.push_back(epoca(a, campioni, campioni.numero, fili));
        }
        if (!stessi_bit(a, b)) {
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
    }
    std::printf("| %zu samples, %ld rounds, fili %ld | median (range) |\n|---|---|\n",
                campioni.numero, giri, fili);
    riga("one call", intera, 1, "s");
    const std::string nome = std::to_string(passo) + " samples a call";
    riga(nome.c_str(), in_parti, 1, "s");
    riga("one sample a call", uno, 1e3, "ms");
    std::printf("parts / one call: %.3f\n", mediana(in_parti) / mediana(intera));
    return 0;
}
