// Classifies every sample of an IDX pair with a network read from a weight file, and prints the
// accuracy and the confusion matrix: row = the sample's label, column = the predicted digit.
//
//   classifica_idx WEIGHTS [IMAGES LABELS]
//   e.g. build/release/examples/classifica_idx rete_pesi.bin
//
// IMAGES and LABELS default to the MNIST test set in mnist/. The network must have 10 outputs.
// Status 1 when an input can't be used (the message names the file) or standard output can't be
// written; status 2 with the usage line for wrong arguments (argomenti.h).
#include <array>
#include <cstdio>

#include <classificatore/classificatore.h>
#include <classificatore/dataset/dataset.h>
#include <classificatore/inference/softmax.h>
#include <classificatore/programma/addestramento.h>
#include <classificatore/programma/forma.h>
#include <classificatore/programma/sigmoidi.h>
#include <classificatore/weights/file_pesi.h>

#include "argomenti.h"
#include "carica_dataset.h"

using namespace classificatore;

namespace {

constexpr int cifre = 10;
using Matrice = std::array<std::array<int64_t, cifre>, cifre>;

void stampa_matrice(const Matrice& matrice) {
    std::printf("label\\previsione");
    for (int p = 0; p < cifre; ++p) std::printf("%7d", p);
    std::printf("\n");
    for (int l = 0; l < cifre; ++l) {
        std::printf("%16d", l);
        for (int p = 0; p < cifre; ++p) std::printf("%7lld", static_cast<long long>(matrice[l][p]));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* uso = "uso: classifica_idx PESI [IMMAGINI LABEL]";
    if (const auto stato = esempi::aiuto_o_opzione(argc, argv, uso)) return *stato;
    if (argc != 2 && argc != 4) return esempi::argomenti_sbagliati(uso);
    const auto rete = leggi_rete(argv[1]);
    if (!rete) {
        std::fprintf(stderr, "%s\n", rete.errore().messaggio().c_str());
        return 1;
    }
    if (!rete_percorribile(*rete)) return 1;
    if (rete->layers.back().numero_percettroni() != cifre) {
        std::fprintf(stderr, "La rete ha %d uscite, non una per cifra\n",
                     rete->layers.back().numero_percettroni());
        return 1;
    }
    const auto dataset = esempi::carica_dataset(argc == 4 ? argv[2] : file_immagini, argc == 4 ? argv[3] : file_label);
    if (!dataset) return 1;  // it has said why

    Matrice matrice{};
    int64_t corrette = 0, fuori_classe = 0;
    for (const Immagine& campione : dataset->immagini) {
        TabellaLayer attivazioni = elabora_sigmoidi(*rete, campione);
        const int32_t previsione = previsione_softmax(attivazioni.back());
        if (campione.label >= cifre) {
            ++fuori_classe;  // no digit: never right, and no row of the matrix
            continue;
        }
        ++matrice[campione.label][previsione];
        corrette += previsione == campione.label;
    }
    const int64_t totale = dataset->numero_immagini();
    std::printf("Risposte corrette: %lld su %lld (%.2f%%)\n", static_cast<long long>(corrette),
                static_cast<long long>(totale), totale ? 100.0 * corrette / totale : 0.0);
    if (fuori_classe) std::printf("Campioni con label oltre il 9: %lld\n", static_cast<long long>(fuori_classe));
    stampa_matrice(matrice);
    return uscita_scritta() ? 0 : 1;  // a result that can't be written is a failure; it says why
}
