// Builds the program's network seeded from the clock, as the program does, and writes it to a
// weight file: run with the clock frozen, it shows which seed the clock gave.
//
//   rete_dall_orologio FILE
#include <cstdio>

#include "classificatore/network/rete.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/programma/rete.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: rete_dall_orologio FILE\n");
        return 2;
    }
    salvaReteNeurale(argv[1], inizializza_rete_neurale(ingressi_del_programma, layer_del_programma,
                                                      larghezza_base_del_programma,
                                                      uscite_del_programma));
    return 0;
}
