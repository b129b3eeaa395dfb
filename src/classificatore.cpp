// classificatore: trains a ten-layer sigmoid network on the MNIST test set, one sample at a time,
// and prints its accuracy after every epoch. Takes no arguments; any given are ignored.
#include <cstdio>

#include "classificatore/classificatore.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/dataset.h"
#include "classificatore/programma/rete.h"
#include "classificatore/training/addestramento.h"

using namespace classificatore;

// Status 1 for every failure, each already told: the loader's on standard output, a lost
// standard output on standard error.
int main() {
    ReteNeurale rete = inizializza_rete_neurale(ingressi_del_programma, layer_del_programma,
                                                larghezza_base_del_programma, uscite_del_programma);
    // Seen before the loader opens its files, which can block (a FIFO waits for a writer); and
    // no training for output that nobody can read.
    if (!uscita_scritta()) return 1;
    const auto dataset = get_dataset();
    if (!dataset) return 1;  // the loader has said why
    if (dataset->numero_immagini() == 0) {
        std::printf("Il dataset non contiene immagini\n");
        return 1;
    }
    if (!fase_di_addestramento(rete, *dataset, epoche_del_programma)) return 1;
    return 0;
}
