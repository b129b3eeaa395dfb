// The C++ side of the Python module's comparisons: the library called directly, as the module
// calls it.
//
//   python_riferimento salva SEED SAMPLES EPOCHS RATE IMAGES LABELS WEIGHTS
//   python_riferimento tempi SEED SAMPLES EPOCHS RATE IMAGES LABELS
//
// Both build the program's network shape (784 inputs, larghezze_del_programma(10, 256, 10)) from
// the seed with crea_rete, read the IDX pair with leggi_idx, and train the first SAMPLES samples
// (0: all of them) for EPOCHS epochs of epoca_di_addestramento at RATE, one StatoAddestramento
// for all of them. Each epoch prints "corrette C totale T"; salva then writes the network with
// scrivi_rete, tempi prints "secondi S" after each epoch's line instead. Status 1 with the
// library's message on standard error when anything fails, 2 for a wrong command line.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "classificatore/dataset/idx.h"
#include "classificatore/network/rete.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

template <typename Numero>
bool numero(const char* testo, Numero& valore) {
    const char* fine = testo + std::strlen(testo);
    const auto [dove, errore] = std::from_chars(testo, fine, valore);
    return errore == std::errc{} && dove == fine && *testo != '\0';
}

int fallito(const Errore& errore) {
    std::fprintf(stderr, "python_riferimento: %s\n", errore.messaggio().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string modo = argc > 1 ? argv[1] : "";
    uint32_t seme = 0;
    size_t quanti = 0;
    int32_t epoche = 0;
    double tasso = 0.0;
    const bool salva = modo == "salva";
    if (!((salva && argc == 9) || (modo == "tempi" && argc == 8)) || !numero(argv[2], seme) ||
        !numero(argv[3], quanti) || !numero(argv[4], epoche) || !numero(argv[5], tasso)) {
        std::fprintf(stderr,
                     "uso: python_riferimento salva|tempi SEME CAMPIONI EPOCHE TASSO IMMAGINI "
                     "LABEL [PESI]\n");
        return 2;
    }
    const auto insieme = leggi_idx(argv[6], argv[7]);
    if (!insieme) return fallito(insieme.errore());
    const std::vector<int32_t> larghezze = *larghezze_del_programma(10, 256, 10);
    auto rete = crea_rete(784, larghezze, seme);
    if (!rete) return fallito(rete.errore());
    Campioni campioni = insieme->campioni();
    if (quanti != 0) campioni = campioni.parte(0, quanti);
    StatoAddestramento stato;
    for (int32_t epoca = 0; epoca < epoche; ++epoca) {
        const auto inizio = std::chrono::steady_clock::now();
        const auto conteggio = epoca_di_addestramento(*rete, campioni, tasso, stato);
        const std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
        if (!conteggio) return fallito(conteggio.errore());
        std::printf("corrette %lld totale %lld\n", static_cast<long long>(conteggio->corrette),
                    static_cast<long long>(conteggio->totale));
        if (!salva) std::printf("secondi %.6f\n", durata.count());
        std::fflush(stdout);
    }
    if (salva) {
        if (auto errore = scrivi_rete(argv[8], *rete)) return fallito(*errore);
    }
    return 0;
}
