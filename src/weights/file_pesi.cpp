#include "classificatore/programma/file_pesi.h"
#include "classificatore/weights/file_pesi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "errori/errori.h"
#include "file/descrittore.h"
#include "weights/codifica.h"

namespace classificatore {

namespace {

enum class ErroreLettura { nessuno, file_corto, conteggio_negativo, lettura_fallita };

struct ReteLetta {
    std::optional<ReteNeurale> rete;
    ErroreLettura errore = ErroreLettura::nessuno;
    // On failure: the offset of the count or the values the walk stopped at, and that count
    // when the failure is a count (negative, or more items than the bytes after it can hold).
    uint64_t byte = 0;
    std::optional<int32_t> conteggio;
};

// Where a source of known size is read next; skipping moves it and reads nothing.
struct Posizione {
    explicit Posizione(uint64_t byte) : dimensione(byte) {}

    uint64_t dimensione = 0;
    uint64_t posizione = 0;
    int errore = 0;  // errno of a failed read
    // Where the walk was refused: the offset of the count or of the values that don't fit, and
    // the count itself when it was one.
    uint64_t dove_rifiutato = 0;
    std::optional<int32_t> conteggio_rifiutato;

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
    sorgente.dove_rifiutato = sorgente.posizione;
    if (!sorgente.leggi(&numero, sizeof numero)) return interrotto(sorgente);
    sorgente.conteggio_rifiutato = numero;
    if (numero < 0) return ErroreLettura::conteggio_negativo;
    if (static_cast<uint64_t>(numero) > sorgente.rimasti() / minimo) return ErroreLettura::file_corto;
    sorgente.conteggio_rifiutato.reset();
    return ErroreLettura::nessuno;
}

template <typename Sorgente>
ErroreLettura leggi_percettrone(Sorgente& sorgente, Percettrone* percettrone) {
    int32_t numero_pesi = 0;
    const ErroreLettura errore = leggi_conteggio(sorgente, numero_pesi, sizeof(double));
    if (errore != ErroreLettura::nessuno) return errore;
    const uint64_t byte_pesi = uint64_t{sizeof(double)} * static_cast<uint64_t>(numero_pesi);
    sorgente.dove_rifiutato = sorgente.posizione;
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
    if (errore == ErroreLettura::nessuno) {
        sorgente.riavvolgi();
        ReteNeurale rete;
        errore = percorri(sorgente, &rete);
        if (errore == ErroreLettura::nessuno) return {std::move(rete), ErroreLettura::nessuno, 0, std::nullopt};
    }
    return {std::nullopt, errore, sorgente.dove_rifiutato, sorgente.conteggio_rifiutato};
}

// A pipe or a device, read whole into blocks of memory that are never moved, so that reading it
// holds at most the limit and one block.
struct Flusso {
    static constexpr size_t blocco = size_t{1} << 20;
    std::vector<std::unique_ptr<unsigned char[]>> blocchi;
    uint64_t dimensione = 0;
};

// Bytes held in a Flusso's blocks, read off the front, never past their end.
struct SorgenteFlusso : Posizione {
    const Flusso& flusso;

    explicit SorgenteFlusso(const Flusso& letto) : Posizione{letto.dimensione}, flusso(letto) {}
    bool leggi(void* dove, size_t numero) {
        if (numero > rimasti()) return false;
        auto* destinazione = static_cast<unsigned char*>(dove);
        while (numero > 0) {
            const size_t scarto = static_cast<size_t>(posizione % Flusso::blocco);
            const size_t copiati = std::min(numero, Flusso::blocco - scarto);
            std::memcpy(destinazione, flusso.blocchi[static_cast<size_t>(posizione / Flusso::blocco)].get() + scarto,
                        copiati);
            destinazione += copiati;
            numero -= copiati;
            posizione += copiati;
        }
        return true;
    }
};

// The whole content of a pipe or a device, at most dimensione_massima_file_pesi bytes: it asks for
// one byte past the limit and no more, so that the limit is what it holds at most. errno set and
// nothing on a read error, EFBIG past the limit, ENOMEM when a block can't be had.
std::optional<Flusso> leggi_flusso(int fd) {
    Flusso flusso;
    flusso.blocchi.reserve(dimensione_massima_file_pesi / Flusso::blocco + 1);
    for (;;) {
        const size_t scarto = static_cast<size_t>(flusso.dimensione % Flusso::blocco);
        if (scarto == 0) {
            unsigned char* nuovo = new (std::nothrow) unsigned char[Flusso::blocco];
            if (!nuovo) {
                errno = ENOMEM;
                return std::nullopt;
            }
            flusso.blocchi.emplace_back(nuovo);
        }
        const uint64_t concessi = dimensione_massima_file_pesi + 1 - flusso.dimensione;
        const size_t chiesti = static_cast<size_t>(std::min<uint64_t>(Flusso::blocco - scarto, concessi));
        const ssize_t letti = read(fd, flusso.blocchi.back().get() + scarto, chiesti);
        if (letti < 0 && errno == EINTR) continue;
        if (letti < 0) return std::nullopt;
        if (letti == 0) return flusso;
        flusso.dimensione += static_cast<uint64_t>(letti);
        if (flusso.dimensione > dimensione_massima_file_pesi) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

// What is wrong with a weight file that can be read but isn't one, or no longer a whole one: the
// offset and the count where the walk stopped.
std::string motivo_del_contenuto(const ReteLetta& letta, uint64_t dimensione) {
    const std::string dove = "al byte " + std::to_string(letta.byte);
    if (letta.errore == ErroreLettura::conteggio_negativo)
        return "conteggio negativo (" + std::to_string(*letta.conteggio) + ") " + dove + ": non è un file di pesi";
    if (dimensione == 0) return "il file è vuoto: non è un file di pesi";
    if (letta.conteggio)
        return "il conteggio " + std::to_string(*letta.conteggio) + " " + dove +
               " chiede più byte di quanti il file ne abbia dopo (" + std::to_string(dimensione - letta.byte - 4) +
               "): è troncato, o non è un file di pesi";
    return "il file finisce al byte " + std::to_string(dimensione) + ", prima dei dati che iniziano " + dove +
           ": è troncato, o non è un file di pesi";
}

// A decoding's failure as the loader reports it, of bytes of that size; `sistema` is the errno of
// a failed read. What is wrong with the bytes themselves is the library's own finding: no errno,
// the reason in words.
Errore errore_della_lettura(const ReteLetta& letta, const std::string& percorso, int sistema, uint64_t dimensione) {
    if (letta.errore == ErroreLettura::lettura_fallita)
        return errori::di_sistema(errori::lettura_file, percorso, sistema);
    return errori::rifiuto(errori::lettura_file, motivo_del_contenuto(letta, dimensione), percorso);
}

}  // namespace

uint64_t dimensione_file_pesi(const ReteNeurale& rete) {
    uint64_t byte = sizeof(int32_t);
    for (const Layer& layer : rete.layers) {
        byte += sizeof(int32_t);
        for (const Percettrone& percettrone : layer.percettroni)
            byte += sizeof(int32_t) + sizeof(double) * (uint64_t{percettrone.pesi.size()} + 1);
    }
    return byte;
}

std::vector<unsigned char> codifica_rete(const ReteNeurale& rete) {
    std::vector<unsigned char> byte(static_cast<size_t>(dimensione_file_pesi(rete)));
    codifica_a_pezzi(rete, byte, [](std::span<const unsigned char>) { return true; });
    return byte;
}

Risultato<ReteNeurale> decodifica_rete(std::span<const unsigned char> byte) {
    try {
        SorgenteInMemoria sorgente(byte);
        ReteLetta letta = decodifica(sorgente);
        if (letta.errore != ErroreLettura::nessuno) return errore_della_lettura(letta, "", 0, byte.size());
        return std::move(*letta.rete);
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria);
    }
}

namespace {

// leggi_rete, and which of the walk's failures it was, for caricaReteNeurale's messages.
Risultato<ReteNeurale> leggi(const std::string& percorso, ErroreLettura& esito) {
    esito = ErroreLettura::nessuno;
    try {
        const file::Descrittore file(open(percorso.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.aperto()) return errori::di_sistema(errori::apertura_file, percorso, errno);
        struct stat info {};
        if (fstat(file.fd, &info) != 0) return errori::di_sistema(errori::lettura_file, percorso, errno);
        int errore = 0;
        uint64_t dimensione = 0;
        ReteLetta letta;
        if (S_ISREG(info.st_mode)) {
            dimensione = static_cast<uint64_t>(info.st_size);
            SorgenteFile sorgente(file.fd, dimensione);
            letta = decodifica(sorgente);
            errore = sorgente.errore;
        } else {
            const std::optional<Flusso> flusso = leggi_flusso(file.fd);
            if (!flusso)
                return errori::di_sistema(errno == ENOMEM ? errori::memoria : errori::lettura_file,
                                          percorso, errno);
            dimensione = flusso->dimensione;
            SorgenteFlusso sorgente(*flusso);
            letta = decodifica(sorgente);
        }
        esito = letta.errore;
        if (letta.errore != ErroreLettura::nessuno) return errore_della_lettura(letta, percorso, errore, dimensione);
        return std::move(*letta.rete);
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria, percorso);
    }
}

}  // namespace

Risultato<ReteNeurale> leggi_rete(const std::string& percorso) {
    ErroreLettura esito;
    return leggi(percorso, esito);
}

std::optional<ReteNeurale> caricaReteNeurale(const std::string& percorso) {
    ErroreLettura esito;
    Risultato<ReteNeurale> letta = leggi(percorso, esito);
    if (letta) return std::move(*letta);
    if (esito == ErroreLettura::conteggio_negativo) {
        // The program's own report of a negative count: the allocation it asks for can't be met.
        errno = ENOMEM;
        std::perror(errori::memoria);
    } else if (letta.errore().codice != 0) {
        errno = letta.errore().codice;
        std::perror(letta.errore().cosa.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", letta.errore().cosa.c_str(), letta.errore().motivo.c_str());
    }
    return std::nullopt;
}

}  // namespace classificatore
