/*
 * Turns a failure, or the library's check of standard output, into the status a command returns,
 * with failures printed on standard error.
 */
#include "classificatore/programma/addestramento.h"
#include "reti/esito.h"

#include <cstdio>


namespace reti {

Esito fallisci(const std::string& messaggio) {
    std::fprintf(stderr, "reti: %s\n", messaggio.c_str());
    return fallito;
}

Esito fallisci(const classificatore::Errore& errore) { return fallisci(errore.messaggio()); }

Esito uscita_scritta() { return classificatore::uscita_scritta() ? riuscito : fallito; }

}  // namespace reti
