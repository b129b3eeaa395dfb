/*
 * Settles which images file and labels file a command reads. A directory is searched for the MNIST
 * names in order of preference; without one, the pair given is passed on unchecked, and a missing
 * file shows only when it is read.
 */
#include "reti/dati.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace reti {

using classificatore::Errore;

namespace {

// Anything but a directory counts, and permission to read it is not tested.
bool esiste(const std::string& percorso) {
    struct stat informazioni {};
    return ::stat(percorso.c_str(), &informazioni) == 0 && !S_ISDIR(informazioni.st_mode);
}

}  // namespace

classificatore::Risultato<CoppiaIdx> trova_coppia(const OrigineDati& origine, Preferenza preferenza) {
    if (origine.cartella.empty()) return CoppiaIdx{origine.immagini, origine.etichette};
    const std::string& cartella = origine.cartella;
    struct stat informazioni {};
    if (::stat(cartella.c_str(), &informazioni) != 0)
        return Errore{"Errore nell'apertura della cartella", cartella, errno, std::strerror(errno)};
    if (!S_ISDIR(informazioni.st_mode))
        return Errore{"Errore nell'apertura della cartella", cartella, ENOTDIR, std::strerror(ENOTDIR)};
    const char* insiemi[2] = {"train", "t10k"};
    if (preferenza == Preferenza::prova) std::swap(insiemi[0], insiemi[1]);
    // The set is the outermost loop, so the preferred one wins under any spelling: for
    // Preferenza::prova, a t10k pair with '.' and .gz comes before a plain train pair.
    for (const char* insieme : insiemi)
        for (const char* separatore : {"-", "."})
            for (const char* compressione : {"", ".gz"}) {
                const std::string base = cartella + "/" + insieme;
                CoppiaIdx coppia{base + "-images" + separatore + "idx3-ubyte" + compressione,
                                 base + "-labels" + separatore + "idx1-ubyte" + compressione};
                // Both files must share separator and compression; raw images beside .gz labels
                // are no match.
                if (esiste(coppia.immagini) && esiste(coppia.etichette)) return coppia;
            }
    return Errore{"Nessun file MNIST nella cartella", cartella, 0,
                  "attesi train-images-idx3-ubyte e train-labels-idx1-ubyte, o i t10k-, anche .gz"};
}

}  // namespace reti
