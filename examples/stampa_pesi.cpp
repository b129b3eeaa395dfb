// Prints every weight of a network with the weight dump: of the weight file given, or else of a
// small network of 3 inputs, 2 hidden perceptrons and 2 outputs built from seed 1.
//
// Status 1 when the file can't be read, or when what is printed can't be written (a full disk, a
// closed standard output, a reader gone), with the reason on standard error.
//
//   stampa_pesi [WEIGHTS]
//   e.g. build/release/examples/stampa_pesi
#include <cstdio>

#include <classificatore/network/rete.h>
#include <classificatore/training/addestramento.h>
#include <classificatore/weights/file_pesi.h>
#include <classificatore/weights/stampa.h>

using namespace classificatore;

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "uso: stampa_pesi [PESI]\n");
        return 2;
    }
    if (argc == 2) {
        const auto rete = caricaReteNeurale(argv[1]);
        if (!rete) return 1;  // caricaReteNeurale has said why
        stampa_pesi_rete(*rete);
        return uscita_scritta() ? 0 : 1;  // prints why not
    }
    // 2 layers from a base width of 2: 2 * 2 / 2 = 2 hidden perceptrons, then the 2 outputs.
    stampa_pesi_rete(inizializza_rete_neurale_con_seme(3, 2, 2, 2, 1));
    return uscita_scritta() ? 0 : 1;
}
