// Trains a network on one IDX pair and evaluates it on another, held out; saves it, reads the
// file back and evaluates the copy again, which must answer the same. With only the MNIST test
// set at hand, its first 8,000 samples train and its last 2,000 are held out.
//
//   addestra_e_valuta [EPOCHS [WEIGHTS [TRAIN_IMAGES TRAIN_LABELS TEST_IMAGES TEST_LABELS]]]
//   e.g. build/release/examples/addestra_e_valuta 5 rete_pesi.bin
//
// Quiet library calls, every failure returned as an error that this program prints, naming the
// file. Status 1 on any failure, a lost standard output included (then nothing is saved); status 2
// with the usage line for wrong arguments, before anything is read or written (argomenti.h).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <classificatore/classificatore.h>
#include <classificatore/dataset/idx.h>
#include <classificatore/inference/valutazione.h>
#include <classificatore/network/rete.h>
#include <classificatore/programma/addestramento.h>
#include <classificatore/training/addestramento.h>
#include <classificatore/weights/file_pesi.h>

#include "argomenti.h"

namespace cl = classificatore;

namespace {

int fallito(const cl::Errore& errore) {
    std::fprintf(stderr, "%s\n", errore.messaggio().c_str());
    return 1;
}

void stampa(const char* cosa, const cl::Valutazione& valutazione) {
    std::printf("%s: %lld/%lld giuste (%.2f%%)\n", cosa, static_cast<long long>(valutazione.corrette),
                static_cast<long long>(valutazione.totale), 100.0 * valutazione.accuratezza());
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* uso =
        "uso: addestra_e_valuta [EPOCHE [PESI [IMMAGINI LABEL IMMAGINI_PROVA LABEL_PROVA]]]";
    if (const auto stato = esempi::aiuto_o_opzione(argc, argv, uso)) return *stato;
    if (argc > 3 && argc != 7) return esempi::argomenti_sbagliati(uso);
    const auto epoche = argc > 1 ? esempi::numero<int32_t>(argv[1], 0) : std::optional<int32_t>(5);
    if (!epoche) return esempi::argomenti_sbagliati(uso);
    const std::string pesi = argc > 2 ? argv[2] : cl::file_pesi;
    const std::string immagini = argc == 7 ? argv[3] : cl::file_immagini;
    const std::string label = argc == 7 ? argv[4] : cl::file_label;

    auto insieme = cl::leggi_idx(immagini, label);
    if (!insieme) return fallito(insieme.errore());
    cl::Campioni addestramento = insieme->campioni(), prova = addestramento;
    std::optional<cl::InsiemeIdx> a_parte;  // the held-out pair, when one is given
    if (argc == 7) {
        auto letto = cl::leggi_idx(argv[5], argv[6]);
        if (!letto) return fallito(letto.errore());
        a_parte = std::move(*letto);
        prova = a_parte->campioni();
    } else {  // a split of one set: views, no copies
        prova = addestramento.parte(8000, addestramento.numero);
        addestramento = addestramento.parte(0, 8000);
    }

    auto rete = cl::crea_rete(insieme->ingressi(), cl::larghezze_del_programma(), 42);
    if (!rete) return fallito(rete.errore());
    cl::StatoAddestramento stato;
    for (int64_t epoca = 1; epoca <= *epoche; ++epoca) {
        const auto conteggio = cl::epoca_di_addestramento(*rete, addestramento, 0.1, stato);
        if (!conteggio) return fallito(conteggio.errore());
        std::printf("epoca %lld: %lld/%lld giuste\n", static_cast<long long>(epoca),
                    static_cast<long long>(conteggio->corrette),
                    static_cast<long long>(conteggio->totale));
        if (!cl::uscita_scritta()) return 1;  // no training on for lines nobody reads
    }
    const auto valutazione = cl::valuta(*rete, prova);
    if (!valutazione) return fallito(valutazione.errore());
    stampa("a parte", *valutazione);
    // Lines nobody can read: the network they describe is not saved over the file.
    if (!cl::uscita_scritta()) return 1;

    if (const auto errore = cl::scrivi_rete(pesi, *rete)) return fallito(*errore);
    const auto riletta = cl::leggi_rete(pesi);
    if (!riletta) return fallito(riletta.errore());
    const auto di_nuovo = cl::valuta(*riletta, prova);
    if (!di_nuovo) return fallito(di_nuovo.errore());
    stampa("riletta", *di_nuovo);
    const bool uguali = di_nuovo->previsioni == valutazione->previsioni;
    if (!uguali) std::fprintf(stderr, "la rete riletta risponde altrimenti\n");
    if (!cl::uscita_scritta()) return 1;  // it says why
    return uguali ? 0 : 1;
}
