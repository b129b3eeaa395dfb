// One epoch over mnist/ from the benchmark's network, by the plain functions or by addestra(),
// whatever engine it runs: its accuracy line and its seconds.
//
//   build/bench/bench/epoca semplice|addestra
#include <chrono>
#include <cstdio>
#include <cstring>

#include "comune.h"
#include "training/addestramento.h"

using namespace classificatore;

int main(int argc, char** argv) {
    const bool semplice = argc == 2 && std::strcmp(argv[1], "semplice") == 0;
    if (argc != 2 || (!semplice && std::strcmp(argv[1], "addestra") != 0)) {
        std::fprintf(stderr, "uso: epoca semplice|addestra\n");
        return 2;
    }
    const auto dataset = mnist();
    if (!dataset) {
        std::fprintf(stderr, "epoca: manca mnist/ (scripts/get-mnist)\n");
        return 2;
    }
    ReteNeurale rete = rete_del_programma();
    const auto inizio = std::chrono::steady_clock::now();
    semplice ? addestra_semplice(rete, *dataset) : addestra(rete, *dataset);
    const std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
    std::printf("secondi: %.3f\n", durata.count());
    return 0;
}
