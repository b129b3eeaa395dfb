// reti's command line, parsed with CLI11: the subcommand, its options checked and read, and
// --fili; or the status once help was printed or a usage error said.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "reti/comandi.h"

namespace reti {

struct Comando {
    std::variant<OpzioniAddestra, OpzioniValuta, OpzioniClassifica, OpzioniMostra> opzioni;
    std::optional<int32_t> fili;  // --fili
};

// Prints nothing but --help's text (standard output) or a usage error (standard error: what is
// wrong and a line of usage), and opens no file.
std::variant<Comando, Esito> leggi_riga_di_comando(int argc, char** argv);

}  // namespace reti
