// Trains the program's network, built from a chosen seed, on an IDX pair for up to EPOCHS epochs
// (stopping after a perfect one, as the program does) and saves it as a weight file. Status 1,
// with nothing saved, when the data can't be read or an epoch fails; status 1 too when the save
// fails, which says why.
//
//   addestra_e_salva SEED EPOCHS WEIGHTS [IMAGES LABELS]
//   e.g. build/release/examples/addestra_e_salva 42 3 rete_pesi.bin
//
// IMAGES and LABELS default to the MNIST test set in mnist/. The same seed gives the same lines
// and the same weight file on every run.
#include <charconv>
#include <cstdio>
#include <cstring>

#include <classificatore/classificatore.h>
#include <classificatore/dataset/dataset.h>
#include <classificatore/network/rete.h>
#include <classificatore/training/addestramento.h>
#include <classificatore/weights/file_pesi.h>

using namespace classificatore;

namespace {

// The whole text as a decimal number of the type, or false.
template <typename Numero>
bool numero(const char* testo, Numero& valore) {
    const char* fine = testo + std::strlen(testo);
    const auto [dove, errore] = std::from_chars(testo, fine, valore);
    return errore == std::errc{} && dove == fine && *testo != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seme = 0;
    int32_t epoche = 0;
    if ((argc != 4 && argc != 6) || !numero(argv[1], seme) || !numero(argv[2], epoche) ||
        epoche < 0) {
        std::fprintf(stderr, "uso: addestra_e_salva SEME EPOCHE PESI [IMMAGINI LABEL]\n");
        return 2;
    }
    const auto dataset = argc == 6 ? get_dataset(argv[4], argv[5]) : get_dataset();
    if (!dataset) return 1;  // the loader has said why

    ReteNeurale rete = inizializza_rete_neurale_con_seme(
        ingressi_del_programma, layer_del_programma, larghezza_base_del_programma,
        uscite_del_programma, seme);
    // Nothing is saved when an epoch failed (its message says why): the lines would not tell
    // which network it is.
    if (!fase_di_addestramento(rete, *dataset, epoche)) return 1;
    return salvaReteNeurale(argv[3], rete) ? 0 : 1;  // on failure it has said why
}
