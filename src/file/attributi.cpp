#include "file/attributi.h"

#if !CLASSIFICATORE_WASM
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace classificatore::file {

namespace {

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

#if CLASSIFICATORE_WASM
// emscripten's file systems keep no inode flags: a file has none, and none is to be carried.
constexpr int flag_portati = 0;
constexpr int flag_bloccanti = 0;
bool leggi_flag(int, int& flag) {
    flag = 0;
    return true;
}
bool scrivi_flag(int, int) { return true; }
#else
// The inode flags that say how a regular file is to be kept (chattr's s u c S d A m j t C x), which
// a new file must be given: not those the file system sets by its layout (extents, inline data),
// which a new file has of its own. An immutable or append-only file can't be opened for writing;
// one that became so since is not replaced.
constexpr int flag_portati = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                             FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL;
constexpr int flag_bloccanti = FS_IMMUTABLE_FL | FS_APPEND_FL;

// A file's inode flags (FS_IOC_GETFLAGS, which takes an int whatever its declaration says): 0 on
// a file system that has none. False with errno set.
bool leggi_flag(int fd, int& flag) {
    flag = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flag) == 0) return true;
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

// Gives a file those inode flags (FS_IOC_SETFLAGS). False with errno set.
bool scrivi_flag(int fd, int flag) { return ioctl(fd, FS_IOC_SETFLAGS, &flag) == 0; }

#endif

}  // namespace

Identita porta_identita(int nuovo, int vecchio, const struct stat& esistente) {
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
    // Those the new file was born with (inherited from the directory) that the old one lacks are
    // cleared.
    int flag_vecchi = 0, flag_nuovi = 0;
    if (!leggi_flag(vecchio, flag_vecchi) || !leggi_flag(nuovo, flag_nuovi)) return Identita::fallita;
    if (flag_vecchi & flag_bloccanti) return Identita::non_portabile;
    if ((flag_nuovi & flag_portati) != (flag_vecchi & flag_portati)) {
        const int voluti = (flag_nuovi & ~flag_portati) | (flag_vecchi & flag_portati);
        if (!scrivi_flag(nuovo, voluti))
            return non_portabile(errno) || errno == ENOTTY ? Identita::non_portabile : Identita::fallita;
        if (!leggi_flag(nuovo, flag_nuovi)) return Identita::fallita;
        if ((flag_nuovi & flag_portati) != (flag_vecchi & flag_portati)) return Identita::non_portabile;
    }
    struct stat portato {};
    if (fstat(nuovo, &portato) != 0) return Identita::fallita;
    const std::optional<Attributi> riletti = leggi_attributi(nuovo);
    if (!riletti) return non_portabile(errno) ? Identita::non_portabile : Identita::fallita;
    if (portato.st_uid != esistente.st_uid || portato.st_gid != esistente.st_gid ||
        (portato.st_mode & 07777) != (esistente.st_mode & 07777) || *riletti != *attributi)
        return Identita::non_portabile;
    return Identita::portata;
}

}  // namespace classificatore::file
