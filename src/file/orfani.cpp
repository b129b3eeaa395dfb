#include "file/orfani.h"

#include <dirent.h>
#include <fcntl.h>
#if !CLASSIFICATORE_WASM
#include <linux/magic.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace classificatore::file {

#if CLASSIFICATORE_WASM
// WebAssembly runs one process, whose files are in memory or reached through node's: no other
// save on its machine leaves temporaries that it could prove orphaned.
void rimuovi_orfani(int, const Proprietario&) {}
#else

namespace {

// A file system whose locks are held in this machine's kernel alone, and so seen by every process
// that can reach its files, in whatever PID namespace: only there does a lock that can be taken
// prove its holder gone. A network file system may keep its locks apart from other hosts' (NFS
// with local_lock), so on it, or on any file system not named here, a lock that can be taken
// proves nothing.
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

}  // namespace

void rimuovi_orfani(int cartella, const Proprietario& io) {
    const bool blocchi_locali = blocchi_di_questa_macchina(cartella);
    auto vivo = [](pid_t processo) { return kill(processo, 0) == 0 || errno != ESRCH; };
    alignas(dirent64) char blocco[8192];
    ssize_t letti = 0;
    while ((letti = getdents64(cartella, blocco, sizeof blocco)) > 0) {
        for (ssize_t inizio = 0; inizio < letti;) {
            const auto* voce = reinterpret_cast<const dirent64*>(blocco + inizio);
            inizio += voce->d_reclen;
            const std::optional<NomeTemporaneo> nome = leggi_nome(voce->d_name);
            if (!nome) continue;
            if (nome->vecchio) {
                if (!blocchi_locali || nome->di.processo == io.processo || vivo(nome->di.processo)) continue;
            } else if (!blocchi_locali) {
                if (!io.stesso_spazio(nome->di) || nome->di.processo == io.processo || vivo(nome->di.processo))
                    continue;
            }
            const Descrittore file(
                openat(cartella, voce->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat aperto {}, trovato {};
            if (!file.aperto() || fstat(file.fd, &aperto) != 0 || !S_ISREG(aperto.st_mode)) continue;
            if (flock(file.fd, LOCK_EX | LOCK_NB) != 0 && (blocchi_locali || errno == EWOULDBLOCK)) continue;
            // Nobody is saving through it. The name must still be that file (it may have been
            // renamed over its target meanwhile, and the name made again).
            if (fstatat(cartella, voce->d_name, &trovato, AT_SYMLINK_NOFOLLOW) == 0 && stesso_file(aperto, trovato))
                unlinkat(cartella, voce->d_name, 0);
        }
    }
}

#endif

}  // namespace classificatore::file
