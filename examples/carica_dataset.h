// The program's loader for the examples, with a file that can't be opened named in the message
// ("Errore nell'apertura del file mnist/t10k-images.idx3-ubyte: No such file or directory", on
// standard error) where the loader's own message names neither. Its other messages name the file
// already (on standard output, as the program's are).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <classificatore/programma/dataset.h>

namespace esempi {

inline std::optional<classificatore::Dataset> carica_dataset(const char* immagini, const char* label) {
    for (const char* percorso : {immagini, label}) {
        std::FILE* file = std::fopen(percorso, "rb");
        if (!file) {
            std::fprintf(stderr, "Errore nell'apertura del file %s: %s\n", percorso, std::strerror(errno));
            return std::nullopt;
        }
        std::fclose(file);
    }
    return classificatore::get_dataset(immagini, label);
}

}  // namespace esempi
