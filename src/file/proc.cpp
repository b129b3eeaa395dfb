/*
 * Gathers a file's bytes piece by piece until read gives 0, since /proc files commonly report no
 * size.
 */
#include "file/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include "file/descrittore.h"

namespace classificatore::file {

bool leggi_tutto(const char* percorso, std::string& testo) {
    const Descrittore file(open(percorso, O_RDONLY | O_CLOEXEC));
    if (!file.aperto()) return false;
    // Cleared only once open: a failed open leaves the caller's text untouched, a failed read
    // leaves part.
    testo.clear();
    char pezzo[4096];
    for (;;) {
        const ssize_t letti = read(file.fd, pezzo, sizeof pezzo);
        if (letti < 0 && errno == EINTR) continue;
        if (letti < 0) return false;
        if (letti == 0) return true;
        testo.append(pezzo, static_cast<size_t>(letti));
    }
}

}  // namespace classificatore::file
