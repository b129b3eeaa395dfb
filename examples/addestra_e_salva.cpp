// Trains the program's network, built from a chosen seed, on an IDX pair for up to EPOCHS epochs
// (stopping after a perfect one, as the program does) and saves it as a weight file. Status 1,
// with nothing saved, when the data can't be read, a line can't be written or an epoch fails;
// status 1 too when the save fails. Each failure is one line that names the file; wrong
// arguments are status 2 with the usage line, before anything is read or written (argomenti.h).
//
//   addestra_e_salva SEED EPOCHS WEIGHTS [IMAGES LABELS]
//   e.g. build/release/examples/addestra_e_salva 42 3 rete_pesi.bin
//
// IMAGES and LABELS default to the MNIST test set in mnist/. The same seed gives the same lines
// and the same weight file on every run.
#include <cstdio>
#include <cstdint>
#include <optional>

#include <classificatore/classificatore.h>
#include <classificatore/dataset/dataset.h>
#include <classificatore/network/rete.h>
#include <classificatore/programma/addestramento.h>
#include <classificatore/programma/rete.h>
#include <classificatore/weights/file_pesi.h>

#include "argomenti.h"
#include "carica_dataset.h"

using namespace classificatore;

int main(int argc, char** argv) {
    constexpr const char* uso = "uso: addestra_e_salva SEME EPOCHE PESI [IMMAGINI LABEL]";
    if (const auto stato = esempi::aiuto_o_opzione(argc, argv, uso)) return *stato;
    if (argc != 4 && argc != 6) return esempi::argomenti_sbagliati(uso);
    const auto seme = esempi::numero<uint32_t>(argv[1]);
    const auto epoche = esempi::numero<int32_t>(argv[2], 0);
    if (!seme || !epoche) return esempi::argomenti_sbagliati(uso);

    const auto dataset = esempi::carica_dataset(argc == 6 ? argv[4] : file_immagini, argc == 6 ? argv[5] : file_label);
    if (!dataset) return 1;  // it has said why

    ReteNeurale rete = inizializza_rete_neurale_con_seme(
        ingressi_del_programma, layer_del_programma, larghezza_base_del_programma,
        uscite_del_programma, *seme);
    // Nothing is saved when a line can't be written or an epoch failed (the message says why):
    // the lines would not tell which network it is.
    if (!uscita_scritta() || !fase_di_addestramento(rete, *dataset, *epoche)) return 1;
    if (const auto errore = scrivi_rete(argv[3], rete)) {
        std::fprintf(stderr, "%s\n", errore->messaggio().c_str());
        return 1;
    }
    return uscita_scritta() ? 0 : 1;
}
