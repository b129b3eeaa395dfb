// The library's errors made: every Errore a quiet function returns comes from one of these, with
// a message of messaggi.h.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "classificatore/errore.h"
#include "errori/messaggi.h"

namespace classificatore::errori {

// A failure the system reported: its errno and the system's description of it.
inline Errore di_sistema(const char* cosa, std::string percorso, int codice) {
    return {cosa, std::move(percorso), codice, std::strerror(codice)};
}

// Memory that ran out, for a file or for none.
inline Errore memoria_esaurita(const char* cosa, std::string percorso = {}) {
    return di_sistema(cosa, std::move(percorso), ENOMEM);
}

// The library's own finding, no errno: the reason in words.
inline Errore rifiuto(const char* cosa, std::string motivo, std::string percorso = {}) {
    return {cosa, std::move(percorso), 0, std::move(motivo)};
}

}  // namespace classificatore::errori
