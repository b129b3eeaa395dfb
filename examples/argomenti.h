// The examples' command lines, one rule for all: `--help` (or `-h`) anywhere prints the usage line
// on standard output and ends with status 0; a wrong argument (a count that is not a whole number
// in its range, an option that doesn't exist, too many or too few arguments) prints the usage line
// on standard error and ends with status 2. Either way nothing has been read or written yet. A
// file whose name starts with '-' is given as ./-name.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <classificatore/programma/addestramento.h>

namespace esempi {

// The whole text as a decimal number from minimo to massimo; nothing for anything else (blanks,
// a sign where the type has none, a fraction, digits past the range, an empty text).
template <typename Numero>
std::optional<Numero> numero(const char* testo, Numero minimo = std::numeric_limits<Numero>::min(),
                             Numero massimo = std::numeric_limits<Numero>::max()) {
    const char* fine = testo + std::strlen(testo);
    Numero valore{};
    const auto [dove, errore] = std::from_chars(testo, fine, valore);
    if (errore != std::errc{} || dove != fine || dove == testo || valore < minimo || valore > massimo)
        return std::nullopt;
    return valore;
}

// The status of a command line that asks for help or holds an option, the usage line printed;
// nothing when it does neither and the example may go on to check its arguments.
inline std::optional<int> aiuto_o_opzione(int argc, char** argv, const char* uso) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s\n", uso);
            return classificatore::uscita_scritta() ? 0 : 1;  // says why not
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "%s\n", uso);
            return 2;
        }
    }
    return std::nullopt;
}

// Status 2 after the usage line on standard error.
inline int argomenti_sbagliati(const char* uso) {
    std::fprintf(stderr, "%s\n", uso);
    return 2;
}

}  // namespace esempi
