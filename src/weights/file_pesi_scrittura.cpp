// salvaReteNeurale: where the bytes go and how a regular file is replaced. docs/file-pesi.md
// walks through every case.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "weights/descrittore.h"
#include "weights/file_pesi.h"

namespace classificatore {

namespace {

constexpr const char* errore_apertura = "Errore nell'apertura del file";
constexpr const char* errore_scrittura = "Errore nella scrittura del file";

// Why a save failed: the message and the errno that perror gives with it.
struct Fallimento {
    const char* messaggio;
    int errore;
};
using Esito = std::optional<Fallimento>;  // empty: saved

Fallimento fallimento(const char* messaggio) { return {messaggio, errno}; }

// Writes all the bytes from the current position (pipes, devices) or, given a position, from
// there (regular files). False with errno set on failure.
bool scrivi_tutto(int fd, std::span<const unsigned char> byte, off_t* posizione) {
    while (!byte.empty()) {
        const ssize_t scritti =
            posizione ? pwrite(fd, byte.data(), byte.size(), *posizione) : write(fd, byte.data(), byte.size());
        if (scritti < 0 && errno == EINTR) continue;
        if (scritti <= 0) {
            if (scritti == 0) errno = ENOSPC;
            return false;
        }
        byte = byte.subspan(static_cast<size_t>(scritti));
        if (posizione) *posizione += scritti;
    }
    return true;
}

// A device or a pipe takes the bytes as they come: there is nothing to replace.
Esito scrivi_flusso(Descrittore& file, std::span<const unsigned char> byte) {
    if (!scrivi_tutto(file.fd, byte, nullptr)) return fallimento(errore_scrittura);
    if (!file.chiudi()) return fallimento(errore_scrittura);
    return std::nullopt;
}

// A regular file that can't be replaced is overwritten where it stands. The space is reserved
// first, so that a full disk is found before its first byte changes; past that, a crash leaves
// it part new, part old.
Esito sovrascrivi(Descrittore& file, std::span<const unsigned char> byte) {
    const off_t dimensione = static_cast<off_t>(byte.size());
    if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, dimensione) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return fallimento(errore_scrittura);
    off_t posizione = 0;
    if (!scrivi_tutto(file.fd, byte, &posizione)) return fallimento(errore_scrittura);
    if (ftruncate(file.fd, dimensione) != 0 || fsync(file.fd) != 0 || !file.chiudi())
        return fallimento(errore_scrittura);
    return std::nullopt;
}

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
            bersaglio.resize(bersaglio.size() * 2);
        }
        // A relative target is relative to the link's directory, whatever links led there.
        percorso = bersaglio.starts_with('/') ? bersaglio : cartella_di(percorso) + "/" + bersaglio;
    }
    errno = ELOOP;
    return std::nullopt;
}

// The new file's content, not yet under any name. Linux's O_TMPFILE makes it nameless until it
// is linked, so that nothing outlives the process whatever kills it; where the file system lacks
// it, a named file is the fallback. The name is short whatever the target's name.
struct Temporaneo {
    Descrittore file;
    std::string nome;  // of the named fallback; empty for O_TMPFILE
};

std::string nome_temporaneo(int tentativo, pid_t processo = getpid()) {
    return ".classificatore-" + std::to_string(processo) + "-" + std::to_string(tentativo) + ".tmp";
}

std::optional<Temporaneo> crea_temporaneo(int cartella, mode_t modo) {
    Descrittore senza_nome(openat(cartella, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, modo));
    if (senza_nome.aperto()) return Temporaneo{std::move(senza_nome), ""};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        std::string nome = nome_temporaneo(tentativo);
        Descrittore file(openat(cartella, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo));
        if (file.aperto()) return Temporaneo{std::move(file), std::move(nome)};
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// Gives the nameless file a name in the directory. False with errno set.
bool collega(const Temporaneo& temporaneo, int cartella, const std::string& nome) {
    const std::string proprio = "/proc/self/fd/" + std::to_string(temporaneo.file.fd);
    if (linkat(AT_FDCWD, proprio.c_str(), cartella, nome.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return linkat(temporaneo.file.fd, "", cartella, nome.c_str(), AT_EMPTY_PATH) == 0;  // no /proc
}

// Puts the finished temporary at the name, replacing what is there, and closes it. Linux can't
// link a nameless file over an existing name: between linkat and renameat the file has a
// temporary name, the one moment a kill leaves it behind (rimuovi_orfani() clears it later).
Esito pubblica(Temporaneo& temporaneo, int cartella, const std::string& nome, bool nuovo) {
    if (temporaneo.nome.empty()) {
        if (nuovo && collega(temporaneo, cartella, nome)) return temporaneo.file.chiudi() ? Esito{} : fallimento(errore_scrittura);
        if (nuovo && errno != EEXIST) return fallimento(errore_scrittura);
        for (int tentativo = 0; temporaneo.nome.empty(); ++tentativo) {
            const std::string provato = nome_temporaneo(tentativo);
            if (collega(temporaneo, cartella, provato)) temporaneo.nome = provato;
            else if (errno != EEXIST || tentativo == 99) return fallimento(errore_scrittura);
        }
    }
    if (renameat(cartella, temporaneo.nome.c_str(), cartella, nome.c_str()) != 0) return fallimento(errore_scrittura);
    temporaneo.nome.clear();  // it is the file now
    return temporaneo.file.chiudi() ? Esito{} : fallimento(errore_scrittura);
}

// The temporaries that killed saves left in the directory, named after processes that no longer
// exist, are removed. Housekeeping only: a failure here costs the save nothing.
void rimuovi_orfani(int cartella) {
    alignas(dirent64) char blocco[8192];
    const pid_t io = getpid();
    ssize_t letti = 0;
    while ((letti = getdents64(cartella, blocco, sizeof blocco)) > 0) {
        for (ssize_t inizio = 0; inizio < letti;) {
            const auto* voce = reinterpret_cast<const dirent64*>(blocco + inizio);
            inizio += voce->d_reclen;
            int processo = 0, tentativo = 0;
            if (std::sscanf(voce->d_name, ".classificatore-%d-%d.tmp", &processo, &tentativo) != 2 ||
                processo <= 0 || processo == io || voce->d_name != nome_temporaneo(tentativo, processo))
                continue;
            if (kill(processo, 0) != 0 && errno == ESRCH) unlinkat(cartella, voce->d_name, 0);
        }
    }
}

// A temporary that is given up leaves no name behind.
void scarta(Temporaneo& temporaneo, int cartella) {
    if (!temporaneo.nome.empty()) unlinkat(cartella, temporaneo.nome.c_str(), 0);
}

// Why the file can't be replaced but only overwritten: this process may not create files in
// its directory, or may not give a new file the old one's owner.
bool solo_sovrascrivibile(int errore) { return errore == EACCES || errore == EPERM; }

// Gives the temporary the replaced file's owner, group and mode. The owner first: a change of
// owner clears the set-user-ID and set-group-ID bits. False with errno set.
bool copia_identita(const Temporaneo& temporaneo, const struct stat& esistente) {
    return fchown(temporaneo.file.fd, esistente.st_uid, esistente.st_gid) == 0 &&
           fchmod(temporaneo.file.fd, esistente.st_mode & 07777) == 0;
}

// Fills the temporary and puts it at the name; the directory is synced when `sincronizza`.
Esito completa(Temporaneo& temporaneo, int cartella, const std::string& nome, bool nuovo, bool sincronizza,
               std::span<const unsigned char> byte) {
    if (!scrivi_tutto(temporaneo.file.fd, byte, nullptr) || fsync(temporaneo.file.fd) != 0)
        return fallimento(errore_scrittura);
    if (Esito esito = pubblica(temporaneo, cartella, nome, nuovo)) return esito;
    if (sincronizza) rimuovi_orfani(cartella);
    // The rename is durable only once the directory is; it has replaced the file already.
    if (sincronizza && fsync(cartella) != 0) return fallimento(errore_scrittura);
    return std::nullopt;
}

// Saves a regular file, existing (opened as `esistente`, described by `info`) or not, at the
// path its links lead to.
Esito sostituisci(const std::string& percorso, Descrittore& esistente, const struct stat& info,
                  std::span<const unsigned char> byte) {
    const std::optional<std::string> destinazione = risolvi_collegamenti(percorso);
    if (!destinazione) return fallimento(errore_apertura);
    const std::string nome = nome_di(*destinazione);
    if (nome.empty() || nome == "." || nome == "..") return Fallimento{errore_apertura, EISDIR};
    const std::string cartella_percorso = cartella_di(*destinazione);
    // Read access only serves to sync the directory; a directory that allows creating files
    // but not listing them is still written, without that sync.
    Descrittore cartella(open(cartella_percorso.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool sincronizza = cartella.aperto();
    if (!cartella.aperto() && errno == EACCES)
        cartella = Descrittore(open(cartella_percorso.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cartella.aperto()) return fallimento(errore_apertura);

    const bool esiste = esistente.aperto();
    if (esiste) {
        // Other names of the file would keep the old network; a name that now leads elsewhere
        // than the file that was opened (a file deleted but still open) can't be replaced.
        struct stat trovato {};
        const bool trovato_nome = fstatat(cartella.fd, nome.c_str(), &trovato, AT_SYMLINK_NOFOLLOW) == 0;
        if (!trovato_nome && errno != ENOENT) return fallimento(errore_apertura);
        if (!trovato_nome || info.st_nlink > 1 || trovato.st_dev != info.st_dev || trovato.st_ino != info.st_ino)
            return sovrascrivi(esistente, byte);
    }
    std::optional<Temporaneo> temporaneo = crea_temporaneo(cartella.fd, esiste ? 0600 : 0666);
    if (!temporaneo) {
        if (esiste && solo_sovrascrivibile(errno)) return sovrascrivi(esistente, byte);
        return fallimento(errore_apertura);
    }
    if (esiste && !copia_identita(*temporaneo, info)) {
        const Fallimento perche = fallimento(errore_scrittura);
        scarta(*temporaneo, cartella.fd);
        if (perche.errore == EPERM) return sovrascrivi(esistente, byte);  // only the old file has its owner
        return perche;
    }
    Esito esito = completa(*temporaneo, cartella.fd, nome, !esiste, sincronizza, byte);
    if (esito) scarta(*temporaneo, cartella.fd);
    return esito;
}

Esito salva(const std::string& percorso, std::span<const unsigned char> byte) {
    // Opening the path for writing, as the program always has, decides where the bytes may go:
    // it follows every link and checks every permission, without truncating anything yet.
    Descrittore esistente(open(percorso.c_str(), O_WRONLY | O_CLOEXEC));
    if (!esistente.aperto() && errno != ENOENT) return fallimento(errore_apertura);
    struct stat info {};
    if (esistente.aperto()) {
        if (fstat(esistente.fd, &info) != 0) return fallimento(errore_apertura);
        if (!S_ISREG(info.st_mode)) return scrivi_flusso(esistente, byte);
    }
    return sostituisci(percorso, esistente, info, byte);
}

}  // namespace

void salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete) {
    const std::vector<unsigned char> byte = codifica_rete(rete);
    if (const Esito esito = salva(percorso, byte)) {
        errno = esito->errore;
        std::perror(esito->messaggio);
        std::exit(1);
    }
}

}  // namespace classificatore
