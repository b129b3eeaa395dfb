#include "weights/file_pesi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

template <typename T>
void accoda(std::vector<unsigned char>& byte, T valore) {
    const size_t fine = byte.size();
    byte.resize(fine + sizeof(T));
    std::memcpy(byte.data() + fine, &valore, sizeof(T));
}

// Reads values off the front of a byte span, never past its end.
struct Lettore {
    std::span<const unsigned char> byte;

    template <typename T>
    bool leggi(T& valore) {
        if (byte.size() < sizeof(T)) return false;
        std::memcpy(&valore, byte.data(), sizeof(T));
        byte = byte.subspan(sizeof(T));
        return true;
    }
    // Whether the bytes left can hold `numero` items of at least `minimo` bytes each.
    bool contiene(int32_t numero, size_t minimo) const {
        return static_cast<uint64_t>(numero) <= byte.size() / minimo;
    }
};

// The smallest encoded perceptron: its weight count and its bias.
constexpr size_t minimo_percettrone = sizeof(int32_t) + sizeof(double);

// Reads a count and checks it: non-negative, and no more items than the bytes left can hold.
ErroreLettura leggi_conteggio(Lettore& lettore, int32_t& numero, size_t minimo) {
    if (!lettore.leggi(numero)) return ErroreLettura::file_corto;
    if (numero < 0) return ErroreLettura::conteggio_negativo;
    if (!lettore.contiene(numero, minimo)) return ErroreLettura::file_corto;
    return ErroreLettura::nessuno;
}

ErroreLettura leggi_percettrone(Lettore& lettore, Percettrone& percettrone) {
    int32_t numero_pesi = 0;
    ErroreLettura errore = leggi_conteggio(lettore, numero_pesi, sizeof(double));
    if (errore != ErroreLettura::nessuno) return errore;
    percettrone.pesi.resize(static_cast<size_t>(numero_pesi));
    for (double& peso : percettrone.pesi) lettore.leggi(peso);  // the count was checked
    return lettore.leggi(percettrone.bias) ? ErroreLettura::nessuno : ErroreLettura::file_corto;
}

ErroreLettura leggi_layer(Lettore& lettore, Layer& layer) {
    int32_t numero_percettroni = 0;
    ErroreLettura errore = leggi_conteggio(lettore, numero_percettroni, minimo_percettrone);
    if (errore != ErroreLettura::nessuno) return errore;
    // Grown as perceptrons are read, not sized from the count: an empty perceptron takes more
    // memory than its 12 bytes in the file, and the count may be all the file has.
    for (int32_t k = 0; k < numero_percettroni; ++k) {
        Percettrone percettrone;
        errore = leggi_percettrone(lettore, percettrone);
        if (errore != ErroreLettura::nessuno) return errore;
        layer.percettroni.push_back(std::move(percettrone));
    }
    return ErroreLettura::nessuno;
}

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

// The whole content of a stream, or nothing with errno set.
std::optional<std::vector<unsigned char>> leggi_tutto(std::FILE* file) {
    std::vector<unsigned char> byte;
    unsigned char blocco[1 << 16];
    size_t letti = 0;
    while ((letti = std::fread(blocco, 1, sizeof blocco, file)) > 0) {
        if (byte.size() + letti > dimensione_massima_file_pesi) {
            errno = EFBIG;
            return std::nullopt;
        }
        byte.insert(byte.end(), blocco, blocco + letti);
    }
    if (std::ferror(file)) return std::nullopt;  // errno tells why
    return byte;
}

[[noreturn]] void fallisci(const char* messaggio, const std::string& temporaneo) {
    const int errore = errno;
    if (!temporaneo.empty()) unlink(temporaneo.c_str());
    errno = errore;
    std::perror(messaggio);
    std::exit(1);
}

// Opens a new file beside the target for the atomic replace: created exclusively, so that it
// never follows a link or truncates somebody else's file. Returns -1 with errno set on failure.
int apri_temporaneo(const std::string& percorso, std::string& temporaneo) {
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        temporaneo = percorso + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(tentativo);
        const int fd = open(temporaneo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) temporaneo.clear();
            return fd;
        }
    }
    temporaneo.clear();
    return -1;
}

// Writes all the bytes, then flushes them to the device. False with errno set on failure.
bool scrivi_tutto(int fd, std::span<const unsigned char> byte, bool su_disco) {
    while (!byte.empty()) {
        const ssize_t scritti = write(fd, byte.data(), byte.size());
        if (scritti < 0 && errno == EINTR) continue;
        if (scritti <= 0) {
            if (scritti == 0) errno = ENOSPC;
            return false;
        }
        byte = byte.subspan(static_cast<size_t>(scritti));
    }
    return !su_disco || fsync(fd) == 0;
}

}  // namespace

std::vector<unsigned char> codifica_rete(const ReteNeurale& rete) {
    std::vector<unsigned char> byte;
    accoda(byte, rete.numero_layer());
    for (const Layer& layer : rete.layers) {
        accoda(byte, layer.numero_percettroni());
        for (const Percettrone& percettrone : layer.percettroni) {
            accoda(byte, percettrone.numero_pesi());
            for (double peso : percettrone.pesi) accoda(byte, peso);
            accoda(byte, percettrone.bias);
        }
    }
    return byte;
}

ReteLetta decodifica_rete(std::span<const unsigned char> byte) {
    Lettore lettore{byte};
    ReteNeurale rete;
    int32_t numero_layer = 0;
    ErroreLettura errore = leggi_conteggio(lettore, numero_layer, sizeof(int32_t));
    if (errore != ErroreLettura::nessuno) return {std::nullopt, errore};
    // Grown as layers are read, like the perceptrons: an empty layer takes six times its 4 bytes.
    for (int32_t l = 0; l < numero_layer; ++l) {
        Layer layer;
        errore = leggi_layer(lettore, layer);
        if (errore != ErroreLettura::nessuno) return {std::nullopt, errore};
        rete.layers.push_back(std::move(layer));
    }
    return {std::move(rete), ErroreLettura::nessuno};
}

void salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete) {
    const std::vector<unsigned char> byte = codifica_rete(rete);
    struct stat esistente {};
    const bool trovato = stat(percorso.c_str(), &esistente) == 0;
    // A device or a pipe is written in place: there is nothing beside it to rename over it.
    if (trovato && !S_ISREG(esistente.st_mode)) {
        const int fd = open(percorso.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fallisci("Errore nell'apertura del file", "");
        if (!scrivi_tutto(fd, byte, false)) fallisci("Errore nella scrittura del file", "");
        if (close(fd) != 0) fallisci("Errore nella scrittura del file", "");
        return;
    }
    std::string temporaneo;
    const int fd = apri_temporaneo(percorso, temporaneo);
    if (fd < 0) fallisci("Errore nell'apertura del file", "");
    // A file that is replaced keeps its permissions.
    if (trovato) fchmod(fd, esistente.st_mode & 07777);
    if (!scrivi_tutto(fd, byte, true)) {
        const int errore = errno;
        close(fd);
        errno = errore;
        fallisci("Errore nella scrittura del file", temporaneo);
    }
    if (close(fd) != 0) fallisci("Errore nella scrittura del file", temporaneo);
    if (std::rename(temporaneo.c_str(), percorso.c_str()) != 0)
        fallisci("Errore nella scrittura del file", temporaneo);
}

std::optional<ReteNeurale> caricaReteNeurale(const std::string& percorso) {
    File file(std::fopen(percorso.c_str(), "rb"));
    if (!file) {
        std::perror("Errore nell'apertura del file");
        return std::nullopt;
    }
    try {
        const auto byte = leggi_tutto(file.get());
        if (!byte) {
            std::perror("Errore nella lettura del file");
            return std::nullopt;
        }
        ReteLetta letta = decodifica_rete(*byte);
        switch (letta.errore) {
            case ErroreLettura::nessuno:
                return std::move(letta.rete);
            case ErroreLettura::file_corto:
                errno = ENODATA;  // the file ends before the counts it holds are met
                std::perror("Errore nella lettura del file");
                return std::nullopt;
            case ErroreLettura::conteggio_negativo:
                break;
        }
    } catch (const std::bad_alloc&) {
    }
    errno = ENOMEM;
    std::perror("Errore nell'allocazione della memoria");
    return std::nullopt;
}
