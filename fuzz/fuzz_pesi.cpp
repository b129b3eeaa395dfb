// Fuzz target of the weight file: the bytes are the file. leggi_rete reads them through
// a path (a memory file, so that no disk is involved) and must agree with decodifica_rete; a
// network that loads must be the exact image of the bytes it came from.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "comune.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

// The path of a memory file that holds the bytes, reused from one input to the next.
const std::string& file_in_memoria(const uint8_t* dati, size_t dimensione) {
    static const int descrittore = memfd_create("pesi", 0);
    static const std::string percorso = "/proc/self/fd/" + std::to_string(descrittore);
    VERIFICA(descrittore >= 0);
    VERIFICA(ftruncate(descrittore, 0) == 0);
    VERIFICA(pwrite(descrittore, dati, dimensione, 0) == static_cast<ssize_t>(dimensione));
    return percorso;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione) {
    const std::span<const unsigned char> byte(dati, dimensione);
    const Risultato<ReteNeurale> letta = decodifica_rete(byte);
    const Risultato<ReteNeurale> caricata = leggi_rete(file_in_memoria(dati, dimensione));

    VERIFICA(caricata.riuscito() == letta.riuscito());
    if (!letta) {
        // The same failure as the file's, which only names its path besides.
        VERIFICA(letta.errore().cosa == caricata.errore().cosa);
        VERIFICA(letta.errore().codice == caricata.errore().codice);
        VERIFICA(letta.errore().percorso.empty());
        return 0;
    }
    VERIFICA(impronta(*caricata) == impronta(*letta));
    // The file holds exactly the network's bytes first; whatever follows is ignored.
    const auto codificata = codifica_rete(*letta);
    VERIFICA(codificata.size() <= dimensione);
    VERIFICA(std::equal(codificata.begin(), codificata.end(), byte.begin()));
    return 0;
}
