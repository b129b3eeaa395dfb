// scrivi_rete: the network's bytes, encoded a buffer at a time, saved at a path by the file room
// (file/sostituzione.h), which decides where they go and how a regular file is replaced.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "classificatore/programma/file_pesi.h"
#include "classificatore/weights/file_pesi.h"
#include "errori/errori.h"
#include "file/sostituzione.h"
#include "weights/codifica.h"

namespace classificatore {

namespace {

// The network is encoded a buffer at a time, so that a save holds no image of the whole file.
constexpr uint64_t blocco = uint64_t{1} << 20;

}  // namespace

Fallimento scrivi_rete(const std::string& percorso, const ReteNeurale& rete) {
    file::Guasto perche{file::errore_scrittura, ENOMEM};
    try {
        // Whatever runs out of memory, the buffer (had before anything is opened) or a name, fails
        // the save as a write does; the temporary's name goes with the unwinding, and the old file
        // has not been touched.
        const uint64_t dimensione = dimensione_file_pesi(rete);
        std::vector<unsigned char> buffer(static_cast<size_t>(std::min(dimensione, blocco)));
        auto codifica = [&](file::Uscita& uscita) {
            return codifica_a_pezzi(rete, buffer,
                                    [&](std::span<const unsigned char> pezzo) { return uscita.scrivi(pezzo); });
        };
        file::Contenuto contenuto(dimensione, codifica);
        const file::Esito esito = file::salva_file(percorso, contenuto);
        if (!esito) return std::nullopt;
        perche = *esito;
    } catch (const std::bad_alloc&) {
    }
    return errori::di_sistema(perche.cosa, percorso, perche.codice);
}

bool salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete) {
    const Fallimento fallimento = scrivi_rete(percorso, rete);
    if (!fallimento) return true;
    errno = fallimento->codice;
    std::perror(fallimento->cosa.c_str());
    return false;
}

}  // namespace classificatore
