// scrivi_rete: where the bytes go and how a regular file is replaced. docs/file-pesi.md walks
// through every case.
#include <dirent.h>
#include <fcntl.h>
#if !CLASSIFICATORE_WASM
#include <linux/magic.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "weights/codifica.h"
#include "weights/descrittore.h"
#include "classificatore/weights/file_pesi.h"

namespace classificatore {

namespace {

constexpr const char* errore_apertura = "Errore nell'apertura del file";
constexpr const char* errore_scrittura = "Errore nella scrittura del file";

// Why a save failed: the message and the errno that goes with it.
struct Guasto {
    const char* cosa;
    int codice;
};
using Esito = std::optional<Guasto>;  // empty: saved

Guasto guasto(const char* cosa) { return {cosa, errno}; }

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

// What is written: the network, encoded a buffer at a time, so that a save holds no image of the
// whole file. The buffer is had before anything is opened.
struct Contenuto {
    static constexpr uint64_t blocco = uint64_t{1} << 20;
    const ReteNeurale& rete;
    uint64_t dimensione;
    std::vector<unsigned char> buffer;

    explicit Contenuto(const ReteNeurale& da_scrivere)
        : rete(da_scrivere),
          dimensione(dimensione_file_pesi(da_scrivere)),
          buffer(static_cast<size_t>(std::min(dimensione, blocco))) {}

    // All of it, from the start of a regular file (`dall_inizio`) or as a stream takes it.
    bool scrivi(int fd, bool dall_inizio) {
        off_t posizione = 0;
        return codifica_a_pezzi(rete, buffer, [&](std::span<const unsigned char> pezzo) {
            return scrivi_tutto(fd, pezzo, dall_inizio ? &posizione : nullptr);
        });
    }
};

// A device or a pipe takes the bytes as they come: there is nothing to replace.
Esito scrivi_flusso(Descrittore& file, Contenuto& contenuto) {
    if (!contenuto.scrivi(file.fd, false)) return guasto(errore_scrittura);
    if (!file.chiudi()) return guasto(errore_scrittura);
    return std::nullopt;
}

// A regular file that can't be replaced is overwritten where it stands, so it keeps its inode and
// all that is attached to it. The space is reserved first, so that a full disk is found before
// its first byte changes; past that, a crash leaves it part new, part old.
Esito sovrascrivi(Descrittore& file, Contenuto& contenuto) {
    const auto dimensione = static_cast<off_t>(contenuto.dimensione);
    if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, dimensione) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return guasto(errore_scrittura);
    if (!contenuto.scrivi(file.fd, true)) return guasto(errore_scrittura);
    if (ftruncate(file.fd, dimensione) != 0 || fsync(file.fd) != 0 || !file.chiudi())
        return guasto(errore_scrittura);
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

std::string nome_temporaneo(int tentativo, pid_t processo = getpid()) {
    return ".classificatore-" + std::to_string(processo) + "-" + std::to_string(tentativo) + ".tmp";
}

bool stesso_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The new file's content, not yet under its name. Linux's O_TMPFILE makes it nameless until it is
// linked, so that nothing outlives the process whatever kills it; where the file system lacks it,
// a named file is the fallback. The name is short whatever the target's name. The file is locked
// (flock) for as long as the save has it open, before it has any name: that lock, not the PID in
// the name, tells a later save that it is left over. A name it still has when it goes is removed.
struct Temporaneo {
    Descrittore file;
    int cartella = -1;
    std::string nome;  // empty while it has none

    Temporaneo(Descrittore aperto, int dove, std::string chiamato = {})
        : file(std::move(aperto)), cartella(dove), nome(std::move(chiamato)) {}
    Temporaneo(Temporaneo&& altro) noexcept
        : file(std::move(altro.file)), cartella(altro.cartella), nome(std::exchange(altro.nome, {})) {}
    Temporaneo& operator=(Temporaneo&&) = delete;
    ~Temporaneo() {
        if (!nome.empty()) unlinkat(cartella, nome.c_str(), 0);
    }
};

enum class Blocco { preso, occupato, fallito };

// Locks a fresh temporary. Occupied when another process holds its lock already: a sweep that
// found its name and is removing it. A file system without locks leaves it unlocked, and such a
// file system is never swept. errno set when fallito.
Blocco blocca(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Blocco::preso;
    if (errno == EWOULDBLOCK) return Blocco::occupato;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return Blocco::preso;
    return Blocco::fallito;
}

// `cosa` says what a failure was: the creation (an open) or what came after it.
std::optional<Temporaneo> crea_temporaneo(int cartella, mode_t modo, const char*& cosa) {
    cosa = errore_apertura;
    Descrittore senza_nome(openat(cartella, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, modo));
    if (senza_nome.aperto()) {
        cosa = errore_scrittura;
        if (blocca(senza_nome.fd) != Blocco::preso) return std::nullopt;  // nobody else can have it
        return Temporaneo(std::move(senza_nome), cartella);
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        cosa = errore_apertura;
        std::string nome = nome_temporaneo(tentativo);
        Descrittore file(openat(cartella, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo));
        if (!file.aperto()) {
            if (errno != EEXIST) return std::nullopt;
            continue;
        }
        cosa = errore_scrittura;
        Temporaneo temporaneo(std::move(file), cartella, std::move(nome));
        // Between the creation and the lock a sweep may have taken the name away: the file is
        // this save's only if, locked, it still is the one at the name.
        const Blocco blocco = blocca(temporaneo.file.fd);
        if (blocco == Blocco::fallito) return std::nullopt;
        struct stat proprio {}, trovato {};
        if (fstat(temporaneo.file.fd, &proprio) != 0) return std::nullopt;
        const bool trovato_nome = fstatat(cartella, temporaneo.nome.c_str(), &trovato, AT_SYMLINK_NOFOLLOW) == 0;
        if (!trovato_nome && errno != ENOENT) return std::nullopt;
        if (blocco == Blocco::preso && trovato_nome && stesso_file(proprio, trovato)) return temporaneo;
        temporaneo.nome.clear();  // the sweep's now, or gone
    }
    cosa = errore_apertura;
    errno = EEXIST;
    return std::nullopt;
}

// Gives the nameless file a name in the directory. False with errno set.
bool collega(const Temporaneo& temporaneo, const std::string& nome) {
    const std::string proprio = "/proc/self/fd/" + std::to_string(temporaneo.file.fd);
    if (linkat(AT_FDCWD, proprio.c_str(), temporaneo.cartella, nome.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return linkat(temporaneo.file.fd, "", temporaneo.cartella, nome.c_str(), AT_EMPTY_PATH) == 0;  // no /proc
}

// Puts the finished temporary at the name, replacing what is there, and closes it. Linux can't
// link a nameless file over an existing name: between linkat and renameat the file has a
// temporary name, the one moment a kill leaves it behind (rimuovi_orfani() clears it later).
// `rinomina_rifiutata` is set when the rename alone failed, the temporary whole and named.
Esito pubblica(Temporaneo& temporaneo, const std::string& nome, bool nuovo, bool& rinomina_rifiutata) {
    if (temporaneo.nome.empty()) {
        if (nuovo && collega(temporaneo, nome)) return temporaneo.file.chiudi() ? Esito{} : guasto(errore_scrittura);
        if (nuovo && errno != EEXIST) return guasto(errore_scrittura);
        for (int tentativo = 0; temporaneo.nome.empty(); ++tentativo) {
            std::string provato = nome_temporaneo(tentativo);
            if (collega(temporaneo, provato)) temporaneo.nome = std::move(provato);
            else if (errno != EEXIST || tentativo == 99) return guasto(errore_scrittura);
        }
    }
    if (renameat(temporaneo.cartella, temporaneo.nome.c_str(), temporaneo.cartella, nome.c_str()) != 0) {
        rinomina_rifiutata = true;
        return guasto(errore_scrittura);
    }
    temporaneo.nome.clear();  // it is the file now
    return temporaneo.file.chiudi() ? Esito{} : guasto(errore_scrittura);
}

#if CLASSIFICATORE_WASM
// WebAssembly runs one process, whose files are in memory or reached through node's: no other
// save on its machine leaves temporaries that it could prove orphaned.
void rimuovi_orfani(int) {}
#else
// A file system whose locks are held in this machine's kernel alone, and so seen by every process
// that can reach its files, in whatever PID namespace: only there does a lock that can be taken
// prove its holder gone. A network file system may keep its locks apart from other hosts' (NFS
// with local_lock), so nothing on it, or on any file system not named here, is ever swept.
bool blocchi_di_questa_macchina(int cartella) {
    struct statfs info {};
    if (fstatfs(cartella, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// The temporaries that killed saves left in the directory are removed: one is left over only if
// its lock can be taken, which no running save on this machine would allow. A name whose PID is
// alive here is left alone besides (a save of an older build held no lock). Housekeeping only:
// a failure here costs the save nothing.
void rimuovi_orfani(int cartella) {
    if (!blocchi_di_questa_macchina(cartella)) return;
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
            if (kill(processo, 0) == 0 || errno != ESRCH) continue;
            const Descrittore file(
                openat(cartella, voce->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat aperto {}, trovato {};
            if (!file.aperto() || fstat(file.fd, &aperto) != 0 || !S_ISREG(aperto.st_mode) ||
                flock(file.fd, LOCK_EX | LOCK_NB) != 0)
                continue;
            // Locked: nobody is saving through it. The name must still be that file (it may
            // have been renamed over its target meanwhile, and the name made again).
            if (fstatat(cartella, voce->d_name, &trovato, AT_SYMLINK_NOFOLLOW) == 0 && stesso_file(aperto, trovato))
                unlinkat(cartella, voce->d_name, 0);
        }
    }
}
#endif

// A file's extended attributes, the POSIX ACL (system.posix_acl_access) among them: name and
// value, by name. The kernel bounds both lists and values to 64 KiB.
using Attributi = std::vector<std::pair<std::string, std::string>>;

// The value of one attribute; nothing with errno set (ENODATA: removed since it was listed).
std::optional<std::string> valore_di(int fd, const char* nome) {
    for (int tentativo = 0; tentativo < 8; ++tentativo) {
        const ssize_t misura = fgetxattr(fd, nome, nullptr, 0);
        if (misura < 0) return std::nullopt;
        std::string valore(static_cast<size_t>(misura), '\0');
        const ssize_t letto = fgetxattr(fd, nome, valore.data(), valore.size());
        if (letto >= 0) {
            valore.resize(static_cast<size_t>(letto));
            return valore;
        }
        if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew in between
    }
    errno = EAGAIN;
    return std::nullopt;
}

// Nothing, with errno set, when they can't be read. A file system without extended attributes
// gives none.
std::optional<Attributi> leggi_attributi(int fd) {
    // The attributes may change while they are read; a list that moves under it is read again.
    for (int tentativo = 0; tentativo < 8; ++tentativo) {
        ssize_t lunghezza = flistxattr(fd, nullptr, 0);
        if (lunghezza < 0) {
            if (errno == EOPNOTSUPP) return Attributi{};
            return std::nullopt;
        }
        std::string nomi(static_cast<size_t>(lunghezza), '\0');
        lunghezza = flistxattr(fd, nomi.data(), nomi.size());
        if (lunghezza < 0) {
            if (errno == ERANGE) continue;
            return std::nullopt;
        }
        nomi.resize(static_cast<size_t>(lunghezza));
        Attributi attributi;
        bool cambiati = false;
        for (size_t inizio = 0; inizio < nomi.size() && !cambiati;) {
            const size_t fine = std::min(nomi.find('\0', inizio), nomi.size());
            std::string nome = nomi.substr(inizio, fine - inizio);
            inizio = fine + 1;
            if (nome.empty()) continue;
            std::optional<std::string> valore = valore_di(fd, nome.c_str());
            if (!valore && errno != ENODATA) return std::nullopt;
            if (!valore) cambiati = true;
            else attributi.emplace_back(std::move(nome), std::move(*valore));
        }
        if (cambiati) continue;
        std::sort(attributi.begin(), attributi.end());
        return attributi;
    }
    errno = EAGAIN;
    return std::nullopt;
}

// Why a new file can't carry what the old one has, so that the old one is overwritten in place
// instead: this process may not set or read an attribute, or may not give the owner, or the file
// system has no room or no support for it.
bool non_portabile(int errore) {
    return errore == EPERM || errore == EACCES || errore == EOPNOTSUPP || errore == ENOSPC || errore == EDQUOT ||
           errore == E2BIG || errore == ERANGE || errore == EINVAL || errore == ENODATA;
}

// Where the new file goes instead of the old one, how far it got.
enum class Identita { portata, non_portabile, fallita };

// Gives the temporary the replaced file's owner, group, mode and extended attributes, ACL
// included, then reads them back and compares. The owner first, as a change of owner clears the
// set-ID bits, and the mode last, as an ACL sets the permission bits too. errno set unless portata.
Identita porta_identita(const Temporaneo& temporaneo, int vecchio, const struct stat& esistente) {
    const int nuovo = temporaneo.file.fd;
    if (fchown(nuovo, esistente.st_uid, esistente.st_gid) != 0)
        return non_portabile(errno) ? Identita::non_portabile : Identita::fallita;
    const std::optional<Attributi> attributi = leggi_attributi(vecchio);
    const std::optional<Attributi> ereditati = attributi ? leggi_attributi(nuovo) : std::nullopt;
    if (!ereditati) return non_portabile(errno) ? Identita::non_portabile : Identita::fallita;
    // Those the new file was born with (a default ACL's, a security label) that the old one lacks.
    for (const auto& ereditato : *ereditati) {
        // Not a structured binding: clang 14, which builds the fuzz targets, can't capture one.
        const std::string& nome = ereditato.first;
        const bool nel_vecchio = std::any_of(attributi->begin(), attributi->end(),
                                             [&](const auto& attributo) { return attributo.first == nome; });
        if (!nel_vecchio && fremovexattr(nuovo, nome.c_str()) != 0)
            return non_portabile(errno) ? Identita::non_portabile : Identita::fallita;
    }
    for (const auto& [nome, valore] : *attributi)
        if (fsetxattr(nuovo, nome.c_str(), valore.data(), valore.size(), 0) != 0)
            return non_portabile(errno) ? Identita::non_portabile : Identita::fallita;
    if (fchmod(nuovo, esistente.st_mode & 07777) != 0) return Identita::fallita;
    struct stat portato {};
    if (fstat(nuovo, &portato) != 0) return Identita::fallita;
    const std::optional<Attributi> riletti = leggi_attributi(nuovo);
    if (!riletti) return non_portabile(errno) ? Identita::non_portabile : Identita::fallita;
    if (portato.st_uid != esistente.st_uid || portato.st_gid != esistente.st_gid ||
        (portato.st_mode & 07777) != (esistente.st_mode & 07777) || *riletti != *attributi)
        return Identita::non_portabile;
    return Identita::portata;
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
        // Other names of the file would keep the old network; a name that now leads elsewhere
        // than the file that was opened (a file deleted but still open) can't be replaced.
        struct stat trovato {};
        const bool trovato_nome = fstatat(cartella.fd, nome.c_str(), &trovato, AT_SYMLINK_NOFOLLOW) == 0;
        if (!trovato_nome && errno != ENOENT) return guasto(errore_apertura);
        if (!trovato_nome || info.st_nlink > 1 || !stesso_file(trovato, info)) return sovrascrivi(esistente, contenuto);
    }
    const char* cosa = errore_apertura;
    std::optional<Temporaneo> temporaneo = crea_temporaneo(cartella.fd, esiste ? 0600 : 0666, cosa);
    if (!temporaneo) {
        if (esiste && cosa == errore_apertura && creazione_impossibile(errno)) return sovrascrivi(esistente, contenuto);
        return guasto(cosa);
    }
    if (esiste) {
        switch (porta_identita(*temporaneo, esistente.fd, info)) {
            case Identita::portata:
                break;
            case Identita::non_portabile:  // only the old file has it all
                temporaneo.reset();
                return sovrascrivi(esistente, contenuto);
            case Identita::fallita:
                return guasto(errore_scrittura);
        }
    }
    if (!contenuto.scrivi(temporaneo->file.fd, false) || fsync(temporaneo->file.fd) != 0)
        return guasto(errore_scrittura);
    bool rinomina_rifiutata = false;
    if (Esito esito = pubblica(*temporaneo, nome, !esiste, rinomina_rifiutata)) {
        // A mount point (a file bound over the name) can't be replaced, only written.
        if (esiste && rinomina_rifiutata && (esito->codice == EBUSY || esito->codice == EXDEV)) {
            temporaneo.reset();
            return sovrascrivi(esistente, contenuto);
        }
        return esito;
    }
    if (sincronizza) rimuovi_orfani(cartella.fd);
    // The rename is durable only once the directory is; it has replaced the file already.
    if (sincronizza && fsync(cartella.fd) != 0) return guasto(errore_scrittura);
    return std::nullopt;
}

Esito salva(const std::string& percorso, Contenuto& contenuto) {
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

}  // namespace

Fallimento scrivi_rete(const std::string& percorso, const ReteNeurale& rete) {
    Guasto perche{errore_scrittura, ENOMEM};
    try {
        // Whatever runs out of memory, the buffer or a name, fails the save as a write does; the
        // temporary's name goes with the unwinding, and the old file has not been touched.
        Contenuto contenuto(rete);
        const Esito esito = salva(percorso, contenuto);
        if (!esito) return std::nullopt;
        perche = *esito;
    } catch (const std::bad_alloc&) {
    }
    return Errore{perche.cosa, percorso, perche.codice, std::strerror(perche.codice)};
}

bool salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete) {
    const Fallimento fallimento = scrivi_rete(percorso, rete);
    if (!fallimento) return true;
    errno = fallimento->codice;
    std::perror(fallimento->cosa.c_str());
    return false;
}

}  // namespace classificatore
