// Trains the program's network shape both ways for whole epochs and compares: every printed line
// and every weight and bias bit of the plain epoch against the engine's.
//
//   build/bench/bench/confronto CAMPIONI EPOCHE
//
// CAMPIONI: the first ones of mnist/ (working directory or source tree); 0 for all of them.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "comune.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"
#include "motore/scelta_nuclei.h"

using namespace classificatore;

namespace {

// The lines an epoch function prints, caught through a temporary file.
std::string allena(ReteNeurale& rete, const Dataset& dataset, int epoche,
                   bool (*epoca)(ReteNeurale&, const Dataset&)) {
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    const int salvato = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    for (int e = 0; e < epoche; ++e) epoca(rete, dataset);
    std::fflush(stdout);
    dup2(salvato, STDOUT_FILENO);
    close(salvato);
    std::string righe(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    const size_t letti = std::fread(righe.data(), 1, righe.size(), file);
    righe.resize(letti);
    std::fclose(file);
    return righe;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: confronto CAMPIONI EPOCHE\n");
        return 2;
    }
    const size_t campioni = std::strtoul(argv[1], nullptr, 10);
    const int epoche = std::atoi(argv[2]);
    std::optional<Dataset> dataset = mnist();
    if (!dataset) {
        std::fprintf(stderr, "confronto: manca mnist/ (scripts/get-mnist)\n");
        return 2;
    }
    if (campioni > 0 && campioni < dataset->immagini.size()) dataset->immagini.resize(campioni);
    ReteNeurale semplice = rete_del_programma(), motore = semplice;
    const std::string attese = allena(semplice, *dataset, epoche, addestra_semplice);
    const std::string ottenute = allena(motore, *dataset, epoche, addestra);
    const bool righe_uguali = attese == ottenute, bit_uguali = stessi_bit(semplice, motore);
    std::printf("%d epoche su %d campioni, istruzioni %s\n%s", epoche, dataset->numero_immagini(),
                nome_istruzioni(nuclei_per_insieme.in_uso()), attese.c_str());
    std::printf("righe stampate: %s\nbit di pesi e bias: %s\n", righe_uguali ? "uguali" : "DIVERSE",
                bit_uguali ? "uguali" : "DIVERSI");
    return righe_uguali && bit_uguali ? 0 : 1;
}
