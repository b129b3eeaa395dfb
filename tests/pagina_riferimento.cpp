// The native side that scripts/test pagina compares the page with: the pad's pipeline on the
// grey levels the page drew, and a weight file's answers to the first samples of an IDX pair.
//
//   pagina_riferimento cifra PESI GRIGI LARGHEZZA ALTEZZA   (prints the 28x28 input in hex, then the class)
//   pagina_riferimento previsioni PESI IMMAGINI LABEL N     (prints the first N samples' classes)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <classificatore/dataset/cifra.h>
#include <classificatore/dataset/idx.h>
#include <classificatore/inference/valutazione.h>
#include <classificatore/weights/file_pesi.h>

using namespace classificatore;

int main(int argc, char** argv) {
    const std::string comando = argc > 1 ? argv[1] : "";
    if (argc != 6 || (comando != "cifra" && comando != "previsioni")) {
        std::fprintf(stderr, "uso: pagina_riferimento cifra PESI GRIGI LARGHEZZA ALTEZZA | previsioni PESI IMMAGINI LABEL N\n");
        return 2;
    }
    const Risultato<ReteNeurale> rete = leggi_rete(argv[2]);
    if (!rete) {
        std::fprintf(stderr, "%s\n", rete.errore().messaggio().c_str());
        return 1;
    }
    if (comando == "cifra") {
        std::ifstream file(argv[3], std::ios::binary);
        const std::vector<uint8_t> grigi{std::istreambuf_iterator<char>(file), {}};
        const int32_t larghezza = std::atoi(argv[4]), altezza = std::atoi(argv[5]);
        if (static_cast<int64_t>(grigi.size()) != static_cast<int64_t>(larghezza) * altezza) {
            std::fprintf(stderr, "%s: %zu byte, non %dx%d\n", argv[3], grigi.size(), larghezza, altezza);
            return 1;
        }
        const auto cifra = cifra_come_mnist(grigi.data(), larghezza, altezza);
        if (!cifra) {
            std::fprintf(stderr, "%s\n", cifra.errore().messaggio().c_str());
            return 1;
        }
        const auto risposta = classifica(*rete, *cifra);
        if (!risposta) {
            std::fprintf(stderr, "%s\n", risposta.errore().messaggio().c_str());
            return 1;
        }
        for (uint8_t pixel : *cifra) std::printf("%02x", pixel);
        std::printf("\n%d\n", risposta->classe);
        return 0;
    }
    const Risultato<InsiemeIdx> insieme = leggi_idx(argv[3], argv[4]);
    if (!insieme) {
        std::fprintf(stderr, "%s\n", insieme.errore().messaggio().c_str());
        return 1;
    }
    const auto valutazione = valuta(*rete, insieme->campioni().parte(0, std::strtoull(argv[5], nullptr, 10)));
    if (!valutazione) {
        std::fprintf(stderr, "%s\n", valutazione.errore().messaggio().c_str());
        return 1;
    }
    for (size_t i = 0; i < valutazione->previsioni.size(); ++i)
        std::printf("%s%d", i ? " " : "", valutazione->previsioni[i]);
    std::printf("\n");
    return 0;
}
