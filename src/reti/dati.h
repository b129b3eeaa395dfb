// Where a command's samples come from: an MNIST directory (--dati) or any IDX pair (--immagini
// --etichette), raw or as downloaded, gzip-compressed, as the library's leggi_idx() reads them.
#pragma once

#include <string>

#include "classificatore/dataset/idx.h"
#include "classificatore/errore.h"

namespace reti {

struct OrigineDati {
    std::string cartella;             // --dati
    std::string immagini, etichette;  // --immagini, --etichette
};

enum class Preferenza { addestramento, prova };

struct CoppiaIdx {
    std::string immagini, etichette;
};

// The files of the origin: the pair given, or the one its directory holds: MNIST's training
// files (train-images-idx3-ubyte and train-labels-idx1-ubyte) or its test files (t10k-...),
// under their published names or with a '.' in place of the '-' before idx, each with or
// without .gz; the training files first for Preferenza::addestramento, the test files first for
// Preferenza::prova. Refused, naming the directory, when it holds none.
classificatore::Risultato<CoppiaIdx> trova_coppia(const OrigineDati& origine, Preferenza preferenza);

// The samples of the pair, read whole.
inline classificatore::Risultato<classificatore::InsiemeIdx> leggi_coppia(const CoppiaIdx& coppia) {
    return classificatore::leggi_idx(coppia.immagini, coppia.etichette);
}

}  // namespace reti
