/*
 * Writes the training's results as CSV, flushing after the header and after each row so that a
 * failed write is reported by the call that made it.
 */
#include "reti/csv.h"

#include <cerrno>
#include <cstring>

namespace reti {

using classificatore::Errore;
using classificatore::Fallimento;

classificatore::Risultato<FileCsv> FileCsv::apri(const std::string& percorso) {
    errno = 0;
    std::FILE* file = std::fopen(percorso.c_str(), "w");
    if (file == nullptr)
        return Errore{"Errore nell'apertura del file", percorso, errno, std::strerror(errno)};
    // The object owns the file from here, so the early return below closes it too.
    FileCsv csv(percorso, file);
    if (std::fputs("epoca,addestramento,prova,secondi\n", file) < 0 || std::fflush(file) != 0)
        return csv.errore_di_scrittura(errno);
    return csv;
}

Errore FileCsv::errore_di_scrittura(int codice) const {
    return {"Errore nella scrittura del file", percorso_, codice,
            codice != 0 ? std::strerror(codice) : "motivo sconosciuto"};
}

Fallimento FileCsv::scrivi(const RigaCsv& riga) {
    // Cleared so that a code left by an earlier call is not reported; a failure that sets none
    // reads "motivo sconosciuto".
    errno = 0;
    const double addestramento =
        riga.totale == 0 ? 0.0 : static_cast<double>(riga.corrette) / static_cast<double>(riga.totale);
    char prova[32] = "";
    if (riga.prova) std::snprintf(prova, sizeof prova, "%.6f", *riga.prova);
    if (std::fprintf(file_.get(), "%d,%.6f,%s,%.3f\n", riga.epoca, addestramento, prova, riga.secondi) < 0 ||
        std::fflush(file_.get()) != 0)
        return errore_di_scrittura(errno);
    return std::nullopt;
}

Fallimento FileCsv::chiudi() {
    errno = 0;
    // Released before closing, so the destructor can't close it twice. A second chiudi() finds
    // null and succeeds, but scrivi() must not follow.
    std::FILE* file = file_.release();
    if (file != nullptr && std::fclose(file) != 0) return errore_di_scrittura(errno);
    return std::nullopt;
}

}  // namespace reti
