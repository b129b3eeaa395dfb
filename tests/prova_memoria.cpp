// A short run of the program's training on the real MNIST test set, for the leak checkers:
// valgrind's memcheck runs it in the plain build, LeakSanitizer in the sanitized one. The
// network has the program's shape; the weights also go through a weight file and back.
//
//   prova_memoria IMAGES LABELS SAMPLES     exits 77 (skipped) when the files aren't there
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/dataset.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/programma/rete.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: prova_memoria IMMAGINI LABEL CAMPIONI\n");
        return 2;
    }
    std::error_code errore;  // a broken or looping link counts as missing, it does not throw
    if (!std::filesystem::exists(argv[1], errore) || !std::filesystem::exists(argv[2], errore)) {
        std::fprintf(stderr, "mnist/ non installato: scripts/get-mnist\n");
        return 77;
    }
    auto dataset = get_dataset(argv[1], argv[2]);
    if (!dataset) return 1;
    const size_t campioni = std::strtoul(argv[3], nullptr, 10);
    if (dataset->immagini.size() > campioni) dataset->immagini.resize(campioni);

    // The shape classificatore trains: 784 pixels, ten layers from 256 wide, ten outputs.
    ReteNeurale rete = inizializza_rete_neurale(ingressi_del_programma, layer_del_programma,
                                                larghezza_base_del_programma, uscite_del_programma);
    fase_di_addestramento(rete, *dataset, 1);

    const std::string percorso =
        (std::filesystem::temp_directory_path() / ("prova_memoria-" + std::to_string(getpid()) + ".bin")).string();
    salvaReteNeurale(percorso, rete);
    const auto letta = caricaReteNeurale(percorso);
    std::filesystem::remove(percorso);
    return letta && letta->numero_layer() == rete.numero_layer() ? 0 : 1;
}
