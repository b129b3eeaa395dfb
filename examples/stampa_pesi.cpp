// Prints every weight of a network with the weight dump: of the weight file given, or else of a
// small network of 3 inputs, 2 hidden perceptrons and 2 outputs built from seed 1.
//
// Status 1 when the file can't be read (the message names it), or when what is printed can't be
// written (a full disk, a closed standard output, a reader gone), with the reason on standard
// error; status 2 with the usage line for wrong arguments (argomenti.h).
//
//   stampa_pesi [WEIGHTS]
//   e.g. build/release/examples/stampa_pesi
#include <cstdio>

#include <classificatore/network/rete.h>
#include <classificatore/programma/addestramento.h>
#include <classificatore/programma/rete.h>
#include <classificatore/programma/stampa.h>
#include <classificatore/weights/file_pesi.h>

#include "argomenti.h"

using namespace classificatore;

int main(int argc, char** argv) {
    constexpr const char* uso = "uso: stampa_pesi [PESI]";
    if (const auto stato = esempi::aiuto_o_opzione(argc, argv, uso)) return *stato;
    if (argc > 2) return esempi::argomenti_sbagliati(uso);
    if (argc == 2) {
        const auto rete = leggi_rete(argv[1]);
        if (!rete) {
            std::fprintf(stderr, "%s\n", rete.errore().messaggio().c_str());
            return 1;
        }
        stampa_pesi_rete(*rete);
        return uscita_scritta() ? 0 : 1;  // prints why not
    }
    // 2 layers from a base width of 2: 2 * 2 / 2 = 2 hidden perceptrons, then the 2 outputs.
    stampa_pesi_rete(inizializza_rete_neurale_con_seme(3, 2, 2, 2, 1));
    return uscita_scritta() ? 0 : 1;
}
