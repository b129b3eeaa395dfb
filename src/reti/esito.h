// What reti's commands return to the shell, and how they say what failed.
#pragma once

#include <string>

#include "classificatore/errore.h"

namespace reti {

// 0: done; 1: a failure, said in one line naming the file; 2: a usage error, said with a line of
// usage before anything was read or written; 130: stopped by Ctrl-C (128 + SIGINT), as a shell
// reports a program that SIGINT ended.
enum Esito : int { riuscito = 0, fallito = 1, uso_sbagliato = 2, interrotto = 130 };

// Prints "reti: MESSAGE" on standard error and returns fallito.
Esito fallisci(const classificatore::Errore& errore);
Esito fallisci(const std::string& messaggio);

// Flushes standard output; fallito, said on standard error, when what was printed could not be
// written (a full disk, a closed descriptor, a reader gone).
Esito uscita_scritta();

}  // namespace reti
