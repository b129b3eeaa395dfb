// reti's command line, parsed with CLI11: the subcommand and its options checked and read; or the
// status once help was printed or a usage error said.
#pragma once

#include <cstdint>
#include <variant>

#include "reti/comandi.h"

namespace reti {

struct Comando {
    std::variant<OpzioniAddestra, OpzioniValuta, OpzioniClassifica, OpzioniMostra> opzioni;
};

// Prints nothing but --help's text (standard output) or a usage error (standard error: what is
// wrong and a line of usage), and opens no file.
std::variant<Comando, Esito> leggi_riga_di_comando(int argc, char** argv);

}  // namespace reti
