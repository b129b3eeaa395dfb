#include "weights/file_pesi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "weights/descrittore.h"

namespace classificatore {

namespace {

template <typename T>
void accoda(std::vector<unsigned char>& byte, T valore) {
    const size_t fine = byte.size();
    byte.resize(fine + sizeof(T));
    std::memcpy(byte.data() + fine, &valore, sizeof(T));
}

// Where a source of known size is read next; skipping moves it and reads nothing.
struct Posizione {
    uint64_t dimensione = 0;
    uint64_t posizione = 0;
    int errore = 0;  // errno of a failed read

    uint64_t rimasti() const { return dimensione - posizione; }
    bool salta(uint64_t numero) {
        if (numero > rimasti()) return false;
        posizione += numero;
        return true;
    }
    void riavvolgi() { posizione = 0; }
};

// Bytes in memory, read off the front, never past their end.
struct SorgenteInMemoria : Posizione {
    std::span<const unsigned char> byte;

    explicit SorgenteInMemoria(std::span<const unsigned char> tutti) : Posizione{tutti.size()}, byte(tutti) {}
    bool leggi(void* dove, size_t numero) {
        if (numero > rimasti()) return false;
        if (numero > 0) std::memcpy(dove, byte.data() + posizione, numero);
        posizione += numero;
        return true;
    }
};

// A regular file of known size, read with pread through a small buffer; skipped bytes are not
// read at all. A file that shrinks meanwhile ends early; one that grows is read up to the size
// it had.
struct SorgenteFile : Posizione {
    int fd;
    std::vector<unsigned char> blocco = std::vector<unsigned char>(size_t{1} << 16);
    uint64_t inizio_blocco = 0;
    size_t pieni = 0;  // bytes of the buffer that hold the file from inizio_blocco

    SorgenteFile(int descrittore, uint64_t byte) : Posizione{byte}, fd(descrittore) {}
    bool leggi(void* dove, size_t numero) {
        if (numero > rimasti()) return false;
        auto* destinazione = static_cast<unsigned char*>(dove);
        while (numero > 0) {
            size_t copiati = 0;
            if (posizione >= inizio_blocco && posizione < inizio_blocco + pieni) {
                const size_t scarto = posizione - inizio_blocco;
                copiati = std::min(numero, pieni - scarto);
                std::memcpy(destinazione, blocco.data() + scarto, copiati);
            } else if (numero >= blocco.size()) {
                copiati = leggi_da_file(destinazione, numero);  // straight into the weights
            } else {
                pieni = leggi_da_file(blocco.data(), static_cast<size_t>(std::min<uint64_t>(blocco.size(), rimasti())));
                inizio_blocco = posizione;
                if (pieni == 0) return false;
                continue;
            }
            if (copiati == 0) return false;
            destinazione += copiati;
            numero -= copiati;
            posizione += copiati;
        }
        return true;
    }

  private:
    // Up to `numero` bytes from the current position; 0 at an early end or on an error.
    size_t leggi_da_file(unsigned char* dove, size_t numero) {
        for (;;) {
            const ssize_t letti = pread(fd, dove, numero, static_cast<off_t>(posizione));
            if (letti >= 0) return static_cast<size_t>(letti);
            if (errno != EINTR) {
                errore = errno;
                return 0;
            }
        }
    }
};

// The smallest encoded perceptron: its weight count and its bias.
constexpr uint64_t minimo_percettrone = sizeof(int32_t) + sizeof(double);

template <typename Sorgente>
ErroreLettura interrotto(const Sorgente& sorgente) {
    return sorgente.errore != 0 ? ErroreLettura::lettura_fallita : ErroreLettura::file_corto;
}

// Reads a count and checks it: non-negative, and no more items than the bytes left can hold.
template <typename Sorgente>
ErroreLettura leggi_conteggio(Sorgente& sorgente, int32_t& numero, uint64_t minimo) {
    if (!sorgente.leggi(&numero, sizeof numero)) return interrotto(sorgente);
    if (numero < 0) return ErroreLettura::conteggio_negativo;
    if (static_cast<uint64_t>(numero) > sorgente.rimasti() / minimo) return ErroreLettura::file_corto;
    return ErroreLettura::nessuno;
}

template <typename Sorgente>
ErroreLettura leggi_percettrone(Sorgente& sorgente, Percettrone* percettrone) {
    int32_t numero_pesi = 0;
    const ErroreLettura errore = leggi_conteggio(sorgente, numero_pesi, sizeof(double));
    if (errore != ErroreLettura::nessuno) return errore;
    const uint64_t byte_pesi = uint64_t{sizeof(double)} * static_cast<uint64_t>(numero_pesi);
    if (!percettrone) return sorgente.salta(byte_pesi + sizeof(double)) ? errore : interrotto(sorgente);
    percettrone->pesi.resize(static_cast<size_t>(numero_pesi));
    if (!sorgente.leggi(percettrone->pesi.data(), byte_pesi)) return interrotto(sorgente);
    return sorgente.leggi(&percettrone->bias, sizeof(double)) ? errore : interrotto(sorgente);
}

// Walks the encoded network. Without a network it only checks the structure and allocates
// nothing; with one, it builds it, each array allocated once at the size the check found.
template <typename Sorgente>
ErroreLettura percorri(Sorgente& sorgente, ReteNeurale* rete) {
    int32_t numero_layer = 0;
    ErroreLettura errore = leggi_conteggio(sorgente, numero_layer, sizeof(int32_t));
    if (errore != ErroreLettura::nessuno) return errore;
    if (rete) rete->layers.reserve(static_cast<size_t>(numero_layer));
    for (int32_t l = 0; l < numero_layer; ++l) {
        int32_t numero_percettroni = 0;
        errore = leggi_conteggio(sorgente, numero_percettroni, minimo_percettrone);
        if (errore != ErroreLettura::nessuno) return errore;
        Layer* layer = rete ? &rete->layers.emplace_back() : nullptr;
        if (layer) layer->percettroni.reserve(static_cast<size_t>(numero_percettroni));
        for (int32_t k = 0; k < numero_percettroni; ++k) {
            errore = leggi_percettrone(sorgente, layer ? &layer->percettroni.emplace_back() : nullptr);
            if (errore != ErroreLettura::nessuno) return errore;
        }
    }
    return ErroreLettura::nessuno;
}

// Checks the whole file first, so that a broken one costs no memory, then builds the network.
// The second pass can still fail on a file that changes in between.
template <typename Sorgente>
ReteLetta decodifica(Sorgente& sorgente) {
    ErroreLettura errore = percorri(sorgente, nullptr);
    if (errore != ErroreLettura::nessuno) return {std::nullopt, errore};
    sorgente.riavvolgi();
    ReteNeurale rete;
    errore = percorri(sorgente, &rete);
    if (errore != ErroreLettura::nessuno) return {std::nullopt, errore};
    return {std::move(rete), ErroreLettura::nessuno};
}

// The whole content of a pipe or a device, at most dimensione_massima_file_pesi bytes; nothing,
// with errno set, on a read error or past the limit.
std::optional<std::vector<unsigned char>> leggi_tutto(int fd) {
    constexpr size_t blocco = size_t{1} << 16;
    std::vector<unsigned char> byte;
    for (;;) {
        const size_t pieni = byte.size();
        // Doubling, but never past the limit and the block that shows it was passed.
        if (byte.capacity() < pieni + blocco)
            byte.reserve(std::min(std::max(2 * byte.capacity(), pieni + blocco), dimensione_massima_file_pesi + blocco));
        byte.resize(pieni + blocco);
        const ssize_t letti = read(fd, byte.data() + pieni, blocco);
        if (letti < 0 && errno == EINTR) {
            byte.resize(pieni);
            continue;
        }
        if (letti < 0) return std::nullopt;
        byte.resize(pieni + static_cast<size_t>(letti));
        if (letti == 0) return byte;
        if (byte.size() > dimensione_massima_file_pesi) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

std::nullopt_t riporta(const char* messaggio, int errore) {
    errno = errore;
    std::perror(messaggio);
    return std::nullopt;
}

ReteLetta leggi_rete(int fd, const struct stat& info, int& errore) {
    if (S_ISREG(info.st_mode)) {
        SorgenteFile sorgente(fd, static_cast<uint64_t>(info.st_size));
        ReteLetta letta = decodifica(sorgente);
        errore = sorgente.errore;
        return letta;
    }
    const auto byte = leggi_tutto(fd);
    if (!byte) {
        errore = errno;
        return {std::nullopt, ErroreLettura::lettura_fallita};
    }
    return decodifica_rete(*byte);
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
    SorgenteInMemoria sorgente(byte);
    return decodifica(sorgente);
}

std::optional<ReteNeurale> caricaReteNeurale(const std::string& percorso) {
    const Descrittore file(open(percorso.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.aperto()) return riporta("Errore nell'apertura del file", errno);
    struct stat info {};
    if (fstat(file.fd, &info) != 0) return riporta("Errore nella lettura del file", errno);
    try {
        int errore = 0;
        ReteLetta letta = leggi_rete(file.fd, info, errore);
        switch (letta.errore) {
            case ErroreLettura::nessuno:
                return std::move(letta.rete);
            case ErroreLettura::lettura_fallita:
                return riporta("Errore nella lettura del file", errore);
            case ErroreLettura::file_corto:  // the file ends before the counts it holds are met
                return riporta("Errore nella lettura del file", ENODATA);
            case ErroreLettura::conteggio_negativo:
                break;
        }
    } catch (const std::bad_alloc&) {
    }
    return riporta("Errore nell'allocazione della memoria", ENOMEM);
}

}  // namespace classificatore
