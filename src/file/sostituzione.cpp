#include "file/sostituzione.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "file/attributi.h"
#include "file/descrittore.h"
#include "file/montaggi.h"
#include "file/orfani.h"
#include "file/scrittura.h"
#include "file/temporanei.h"

namespace classificatore::file {

namespace {

// The directory part of a path ("." for a bare name) and the name after its last slash.
std::string cartella_di(const std::string& percorso) {
    const size_t barra = percorso.rfind('/');
    if (barra == std::string::npos) return ".";
    return barra == 0 ? "/" : percorso.substr(0, barra);
}
std::string nome_di(const std::string& percorso) { return percorso.substr(percorso.rfind('/') + 1); }

// The path that the path's symbolic links lead to, followed the way open follows them (at most
// 40), up to the first name that is not a link or doesn't exist. Nothing, with errno set, when
// a link can't be read or they loop.
std::optional<std::string> risolvi_collegamenti(std::string percorso) {
    for (int salti = 0; salti <= 40; ++salti) {
        struct stat info {};
        if (lstat(percorso.c_str(), &info) != 0) {
            if (errno == ENOENT) return percorso;  // a dangling link's target is created
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) return percorso;
        std::string bersaglio(256, '\0');
        for (;;) {
            const ssize_t lunghezza = readlink(percorso.c_str(), bersaglio.data(), bersaglio.size());
            if (lunghezza < 0) return std::nullopt;
            if (static_cast<size_t>(lunghezza) < bersaglio.size()) {
                bersaglio.resize(static_cast<size_t>(lunghezza));
                break;
            }
            if (bersaglio.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                return std::nullopt;
            }
            bersaglio.resize(bersaglio.size() * 2);
        }
        // A relative target is relative to the link's directory, whatever links led there.
        percorso = bersaglio.starts_with('/') ? bersaglio : cartella_di(percorso) + "/" + bersaglio;
    }
    errno = ELOOP;
    return std::nullopt;
}

// Why a regular file is overwritten rather than replaced, from the temporary's creation: this
// process may not create files in its directory, or the file system has no inode to spare.
bool creazione_impossibile(int errore) {
    return errore == EACCES || errore == EPERM || errore == ENOSPC || errore == EDQUOT;
}

// Saves a regular file, existing (opened as `esistente`, described by `info`) or not, at the
// path its links lead to.
Esito sostituisci(const std::string& percorso, Descrittore& esistente, const struct stat& info,
                  Contenuto& contenuto) {
    const std::optional<std::string> destinazione = risolvi_collegamenti(percorso);
    if (!destinazione) return guasto(errore_apertura);
    const std::string nome = nome_di(*destinazione);
    if (nome.empty() || nome == "." || nome == "..") return Guasto{errore_apertura, EISDIR};
    const std::string cartella_percorso = cartella_di(*destinazione);
    // Read access only serves to sync the directory; a directory that allows creating files
    // but not listing them is still written, without that sync.
    Descrittore cartella(open(cartella_percorso.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool sincronizza = cartella.aperto();
    if (!cartella.aperto() && errno == EACCES)
        cartella = Descrittore(open(cartella_percorso.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cartella.aperto()) return guasto(errore_apertura);

    const bool esiste = esistente.aperto();
    if (esiste) {
        // Other names of the file would keep the old content; a name that now leads elsewhere
        // than the file that was opened (a file deleted but still open) can't be replaced.
        struct stat trovato {};
        const bool trovato_nome = fstatat(cartella.fd, nome.c_str(), &trovato, AT_SYMLINK_NOFOLLOW) == 0;
        if (!trovato_nome && errno != ENOENT) return guasto(errore_apertura);
        if (!trovato_nome || info.st_nlink > 1 || !stesso_file(trovato, info)) return sovrascrivi(esistente, contenuto);
        switch (montato_altrove(cartella.fd, nome)) {
            case Altrove::no:
                break;
            case Altrove::si:
            case Altrove::forse:
                return sovrascrivi(esistente, contenuto);
            case Altrove::fallito:
                return guasto(errore_apertura);
        }
    }
    const std::optional<Proprietario> io = questo_processo();
    if (!io) return guasto(errore_apertura);
    const char* cosa = errore_apertura;
    std::optional<Temporaneo> temporaneo = crea_temporaneo(cartella.fd, esiste ? 0600 : 0666, *io, cosa);
    if (!temporaneo) {
        if (esiste && cosa == errore_apertura && creazione_impossibile(errno)) return sovrascrivi(esistente, contenuto);
        return guasto(cosa);
    }
    if (esiste) {
        switch (porta_identita(temporaneo->file.fd, esistente.fd, info)) {
            case Identita::portata:
                break;
            case Identita::non_portabile:  // only the old file has it all
                temporaneo.reset();
                return sovrascrivi(esistente, contenuto);
            case Identita::fallita:
                return guasto(errore_scrittura);
        }
    }
    if (!scrivi_contenuto(contenuto, temporaneo->file.fd, false) || fsync(temporaneo->file.fd) != 0)
        return guasto(errore_scrittura);
    bool rinomina_rifiutata = false;
    if (Esito esito = pubblica(*temporaneo, nome, !esiste, *io, rinomina_rifiutata)) {
        // A mount point (a file bound over the name) can't be replaced, only written.
        if (esiste && rinomina_rifiutata && (esito->codice == EBUSY || esito->codice == EXDEV)) {
            temporaneo.reset();
            return sovrascrivi(esistente, contenuto);
        }
        return esito;
    }
    if (sincronizza) rimuovi_orfani(cartella.fd, *io);
    // The rename is durable only once the directory is; it has replaced the file already.
    if (sincronizza && fsync(cartella.fd) != 0) return guasto(errore_scrittura);
    return std::nullopt;
}

}  // namespace

Esito salva_file(const std::string& percorso, Contenuto& contenuto) {
    // Opening the path for writing, as the program always has, decides where the bytes may go:
    // it follows every link and checks every permission, without truncating anything yet.
    Descrittore esistente(open(percorso.c_str(), O_WRONLY | O_CLOEXEC));
    if (!esistente.aperto() && errno != ENOENT) return guasto(errore_apertura);
    struct stat info {};
    if (esistente.aperto()) {
        if (fstat(esistente.fd, &info) != 0) return guasto(errore_apertura);
        if (!S_ISREG(info.st_mode)) return scrivi_flusso(esistente, contenuto);
    }
    return sostituisci(percorso, esistente, info, contenuto);
}

}  // namespace classificatore::file
