/*
 * Makes the temporary file that a save writes into, locks it, and later puts it at the target's
 * name. crea_temporaneo() prefers a nameless file and falls back to a named one; pubblica() comes
 * after the content is written and links or renames it into place. Both build temporary names from
 * the identity that questo_processo() reads, and leggi_nome() takes such a name apart again. Names
 * are relative to an open directory descriptor, which must outlive the Temporaneo, since its
 * destructor may unlink through it.
 */
#include "file/temporanei.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "file/proc.h"

namespace classificatore::file {

namespace {

bool cifre_esadecimali(std::string_view testo) {
    // True for an empty text as well, so both callers also require 32 characters.
    return std::all_of(testo.begin(), testo.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// leggi_nome() rebuilds names with this and compares, so a change here changes which files are
// recognised. Avvio "0", spazio 0, processo 12 and tentativo 3 give .classificatore-0-0-12-3.tmp.
std::string nome_temporaneo(const Proprietario& di, int tentativo) {
    return ".classificatore-" + di.avvio + "-" + std::to_string(di.spazio) + "-" + std::to_string(di.processo) + "-" +
           std::to_string(tentativo) + ".tmp";
}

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

// Gives the nameless file a name in the directory. False with errno set.
bool collega(const Temporaneo& temporaneo, const std::string& nome) {
    // Following this link reaches the open file itself without special privilege, which
    // AT_EMPTY_PATH may require; hence the order of the two attempts.
    const std::string proprio = "/proc/self/fd/" + std::to_string(temporaneo.file.fd);
    if (linkat(AT_FDCWD, proprio.c_str(), temporaneo.cartella, nome.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return linkat(temporaneo.file.fd, "", temporaneo.cartella, nome.c_str(), AT_EMPTY_PATH) == 0;  // no /proc
}

}  // namespace

std::optional<Proprietario> questo_processo() {
    Proprietario io;
    io.processo = getpid();
    std::string testo;
    if (leggi_tutto("/proc/sys/kernel/random/boot_id", testo)) {
        // Dashes and newline removed, a boot ID is 32 digits; any other shape leaves avvio at "0",
        // and noto() is then false.
        std::erase_if(testo, [](char c) { return c == '-' || c == '\n'; });
        if (testo.size() == 32 && cifre_esadecimali(testo)) io.avvio = testo;
    } else if (!proc_assente(errno)) {
        return std::nullopt;
    }
    struct stat spazio {};
    // stat() follows the link, so the inode is the namespace's, not the link's.
    if (stat("/proc/self/ns/pid", &spazio) == 0) io.spazio = spazio.st_ino;
    else if (!proc_assente(errno)) return std::nullopt;
    return io;
}

// Splits the middle of the name at its dashes, parses the numbers, then writes the name again from
// what was parsed: only an identical spelling is accepted.
std::optional<NomeTemporaneo> leggi_nome(std::string_view nome) {
    constexpr std::string_view inizio = ".classificatore-", fine = ".tmp";
    if (!nome.starts_with(inizio) || !nome.ends_with(fine)) return std::nullopt;
    // The prefix ends in a dash and the suffix starts with a dot, so they can't overlap and the
    // length can't go below zero.
    std::string_view resto = nome.substr(inizio.size(), nome.size() - inizio.size() - fine.size());
    std::vector<std::string_view> parti;
    for (size_t trattino; (trattino = resto.find('-')) != std::string_view::npos; resto.remove_prefix(trattino + 1))
        parti.push_back(resto.substr(0, trattino));
    parti.push_back(resto);
    if (parti.size() != 2 && parti.size() != 4) return std::nullopt;
    auto numero = [](std::string_view testo, auto& valore) {
        // The whole part must be consumed: "12x" stops at the x and an empty part is an error.
        const auto [dove, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), valore);
        return errore == std::errc{} && dove == testo.data() + testo.size();
    };
    NomeTemporaneo letto;
    letto.vecchio = parti.size() == 2;
    int tentativo = 0;
    if (!numero(parti[parti.size() - 2], letto.di.processo) || !numero(parti.back(), tentativo) ||
        letto.di.processo <= 0)
        return std::nullopt;
    if (letto.vecchio) {
        // Catches what the parser lets through: "012" reads as 12, is written back as "12", and
        // the names differ.
        if (nome != ".classificatore-" + std::to_string(letto.di.processo) + "-" + std::to_string(tentativo) + ".tmp")
            return std::nullopt;
        return letto;
    }
    letto.di.avvio = parti[0];
    const bool avvio_valido =
        letto.di.avvio == "0" || (letto.di.avvio.size() == 32 && cifre_esadecimali(letto.di.avvio));
    if (!avvio_valido || !numero(parti[1], letto.di.spazio) || nome != nome_temporaneo(letto.di, tentativo))
        return std::nullopt;
    return letto;
}

std::optional<Temporaneo> crea_temporaneo(int cartella, mode_t modo, const Proprietario& io, const char*& cosa) {
    cosa = errore_apertura;
    // Without O_EXCL, a file opened with O_TMPFILE can still be linked to a name, which pubblica()
    // relies on.
    Descrittore senza_nome(openat(cartella, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, modo));
    if (senza_nome.aperto()) {
        cosa = errore_scrittura;
        if (blocca(senza_nome.fd) != Blocco::preso) return std::nullopt;  // nobody else can have it
        return Temporaneo(std::move(senza_nome), cartella);
    }
    // These errors mean that nameless files aren't supported here; a different one, such as a
    // refused permission, would stop a named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        cosa = errore_apertura;
        std::string nome = nome_temporaneo(io, tentativo);
        Descrittore file(openat(cartella, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo));
        if (!file.aperto()) {
            if (errno != EEXIST) return std::nullopt;
            continue;
        }
        cosa = errore_scrittura;
        // Owns the name before the lock is tried, so that each early return below removes the
        // file.
        Temporaneo temporaneo(std::move(file), cartella, std::move(nome));
        // Between the creation and the lock a sweep may have taken the name away: the file is
        // this save's only if, locked, it still is the one at the name.
        const Blocco blocco = blocca(temporaneo.file.fd);
        if (blocco == Blocco::fallito) return std::nullopt;
        struct stat proprio {}, trovato {};
        if (fstat(temporaneo.file.fd, &proprio) != 0) return std::nullopt;
        // A symbolic link now standing at the name must be compared as itself, not as the file it
        // points to.
        const bool trovato_nome = fstatat(cartella, temporaneo.nome.c_str(), &trovato, AT_SYMLINK_NOFOLLOW) == 0;
        if (!trovato_nome && errno != ENOENT) return std::nullopt;
        if (blocco == Blocco::preso && trovato_nome && stesso_file(proprio, trovato)) return temporaneo;
        // Emptied so that the destructor doesn't unlink a name that may belong to another file by
        // now; the next number is tried.
        temporaneo.nome.clear();  // the sweep's now, or gone
    }
    cosa = errore_apertura;
    errno = EEXIST;
    return std::nullopt;
}

// A nameless file for a new target is linked straight to its name, in one step. If the target
// exists, or has appeared meanwhile (EEXIST), the file gets a temporary name first and is renamed
// over it. rinomina_rifiutata is only ever set to true here, so the caller must start it at false.
Esito pubblica(Temporaneo& temporaneo, const std::string& nome, bool nuovo, const Proprietario& io,
              bool& rinomina_rifiutata) {
    if (temporaneo.nome.empty()) {
        if (nuovo && collega(temporaneo, nome)) return temporaneo.file.chiudi() ? Esito{} : guasto(errore_scrittura);
        if (nuovo && errno != EEXIST) return guasto(errore_scrittura);
        for (int tentativo = 0; temporaneo.nome.empty(); ++tentativo) {
            std::string provato = nome_temporaneo(io, tentativo);
            // Names already taken are skipped, from 0 to 99; then the save fails with EEXIST.
            if (collega(temporaneo, provato)) temporaneo.nome = std::move(provato);
            else if (errno != EEXIST || tentativo == 99) return guasto(errore_scrittura);
        }
    }
    if (renameat(temporaneo.cartella, temporaneo.nome.c_str(), temporaneo.cartella, nome.c_str()) != 0) {
        // The name is kept, so the file stays reachable until the Temporaneo is destroyed, which
        // removes it.
        rinomina_rifiutata = true;
        return guasto(errore_scrittura);
    }
    temporaneo.nome.clear();  // it is the file now
    // A failed close is reported although the new file already stands at the target.
    return temporaneo.file.chiudi() ? Esito{} : guasto(errore_scrittura);
}

}  // namespace classificatore::file
