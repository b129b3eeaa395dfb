#include "file/scrittura.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace classificatore::file {

// Writes all the bytes from the current position (pipes, devices) or, from the start, from where
// the last write ended (regular files).
bool Uscita::scrivi(std::span<const unsigned char> byte) {
    while (!byte.empty()) {
        const ssize_t scritti =
            dall_inizio_ ? pwrite(fd_, byte.data(), byte.size(), posizione_) : write(fd_, byte.data(), byte.size());
        if (scritti < 0 && errno == EINTR) continue;
        if (scritti <= 0) {
            if (scritti == 0) errno = ENOSPC;
            return false;
        }
        byte = byte.subspan(static_cast<size_t>(scritti));
        if (dall_inizio_) posizione_ += scritti;
    }
    return true;
}

bool scrivi_contenuto(Contenuto& contenuto, int fd, bool dall_inizio) {
    Uscita uscita(fd, dall_inizio);
    return contenuto.scrivi(uscita);
}

Esito scrivi_flusso(Descrittore& file, Contenuto& contenuto) {
    if (!scrivi_contenuto(contenuto, file.fd, false)) return guasto(errore_scrittura);
    if (!file.chiudi()) return guasto(errore_scrittura);
    return std::nullopt;
}

// Overwritten in place, the file keeps its inode and all that is attached to it. The space is
// reserved first, so that a full disk is found before its first byte changes; past that, a crash
// leaves it part new, part old.
Esito sovrascrivi(Descrittore& file, Contenuto& contenuto) {
    const auto dimensione = static_cast<off_t>(contenuto.dimensione());
    if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, dimensione) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return guasto(errore_scrittura);
    if (!scrivi_contenuto(contenuto, file.fd, true)) return guasto(errore_scrittura);
    if (ftruncate(file.fd, dimensione) != 0 || fsync(file.fd) != 0 || !file.chiudi())
        return guasto(errore_scrittura);
    return std::nullopt;
}

}  // namespace classificatore::file
