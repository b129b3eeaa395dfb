#include "classificatore/dataset/idx.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "classificatore/dataset/dataset.h"
#include "dataset/ingresso.h"
#include "errori/errori.h"

namespace classificatore {

namespace {

constexpr uint32_t magico_immagini = 0x00000803;  // unsigned bytes, three dimensions
constexpr uint32_t magico_label = 0x00000801;     // unsigned bytes, one dimension

Errore di_lettura(const std::string& percorso, std::string motivo) {
    return errori::rifiuto(errori::lettura_file, std::move(motivo), percorso);
}

std::string esadecimale(uint32_t valore) {
    char testo[16];
    std::snprintf(testo, sizeof testo, "0x%08x", valore);
    return testo;
}

// Reads exactly n bytes; a short read is an error, with the system's reason or the file's end.
Fallimento leggi_esatti(Ingresso& ingresso, uint8_t* dove, size_t n, const char* cosa_manca) {
    if (ingresso.leggi(dove, n) == n) return std::nullopt;
    if (ingresso.guasto()) return ingresso.guasto();
    return di_lettura(ingresso.percorso(), std::string("il file finisce prima ") + cosa_manca);
}

// The header: the magic number and `dimensioni` sizes, each a big-endian uint32.
Fallimento leggi_intestazione(Ingresso& ingresso, uint32_t magico, uint32_t* dimensioni, int n) {
    uint8_t byte[16];
    // The magic number first: a file of the other kind may be too short for this header.
    if (auto errore = leggi_esatti(ingresso, byte, 4, "della sua intestazione")) return errore;
    const auto parola = [&byte](int i) {
        return uint32_t{byte[4 * i]} << 24 | uint32_t{byte[4 * i + 1]} << 16 |
               uint32_t{byte[4 * i + 2]} << 8 | uint32_t{byte[4 * i + 3]};
    };
    if (parola(0) != magico) {
        std::string motivo = "numero magico " + esadecimale(parola(0)) + " invece di " +
                             esadecimale(magico);
        if (parola(0) == (magico == magico_immagini ? magico_label : magico_immagini))
            motivo += magico == magico_immagini ? " (un file di etichette, non di immagini)"
                                                : " (un file di immagini, non di etichette)";
        return di_lettura(ingresso.percorso(), motivo);
    }
    if (auto errore = leggi_esatti(ingresso, byte + 4, 4 * static_cast<size_t>(n), "della sua intestazione"))
        return errore;
    for (int i = 0; i < n; ++i) dimensioni[i] = parola(i + 1);
    return std::nullopt;
}

constexpr const char* piu_lungo = "il file è più lungo di quanto dice la sua intestazione";

// A plain regular file must hold, after its header, exactly the bytes the header announces:
// checked before they are allocated, so that a header that lies costs no memory.
Fallimento verifica_dimensione(const Ingresso& ingresso, uint64_t attesi, const char* cosa_manca) {
    const std::optional<uint64_t> presenti = ingresso.rimasti();
    if (!presenti) return std::nullopt;
    if (*presenti < attesi) return di_lettura(ingresso.percorso(), std::string("il file finisce prima ") + cosa_manca);
    if (*presenti > attesi) return di_lettura(ingresso.percorso(), piu_lungo);
    return std::nullopt;
}

// The array made `numero` bytes long (zeros after what it held), its new memory asked of Linux in
// pages of 2 MB where it gives them on request (transparent huge pages set to "madvise", as they
// usually are): taking megabytes of images 4 KB at a time, a fault and a zeroing each page, costs
// more than reading them. Only a hint, which the system may ignore: the bytes are the same.
void allunga(std::vector<uint8_t>& dove, size_t numero) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t grande = uintptr_t{1} << 21;
    if (numero >= 2 * grande && numero > dove.capacity()) {
        dove.reserve(numero);  // memory of its own, of which only the first size() bytes are used
        const uintptr_t inizio = reinterpret_cast<uintptr_t>(dove.data());
        const uintptr_t da = (inizio + dove.size() + grande - 1) & ~(grande - 1), a = (inizio + numero) & ~(grande - 1);
        if (a > da) madvise(reinterpret_cast<void*>(da), a - da, MADV_HUGEPAGE);
    }
#endif
    dove.resize(numero);
}

// The `attesi` bytes after the header, then the file's end. A plain regular file has been sized:
// the array is made at once. Otherwise (a stream, a compressed file) the array grows with the
// bytes that have come, to at most twice them and a block, so that content that ends early or
// never costs what it held: a small compressed file that declares millions of images is refused
// having held what it decompressed to.
Fallimento leggi_corpo(Ingresso& ingresso, std::vector<uint8_t>& dove, uint64_t attesi,
                       const char* cosa_manca) {
    constexpr size_t blocco = size_t{1} << 16;
    if (ingresso.rimasti()) {
        allunga(dove, static_cast<size_t>(attesi));
        if (auto errore = leggi_esatti(ingresso, dove.data(), dove.size(), cosa_manca)) return errore;
    } else {
        size_t pieni = 0;
        while (pieni < attesi) {
            if (pieni == dove.size())
                allunga(dove, static_cast<size_t>(std::min<uint64_t>(attesi, std::max(blocco, 2 * pieni))));
            if (auto errore = leggi_esatti(ingresso, dove.data() + pieni, dove.size() - pieni, cosa_manca))
                return errore;
            pieni = dove.size();
        }
    }
    uint8_t oltre;
    if (ingresso.leggi(&oltre, 1) == 0) return ingresso.guasto();
    return di_lettura(ingresso.percorso(), piu_lungo);
}

constexpr const char* mancano_immagini = "delle immagini che annuncia";
constexpr const char* mancano_label = "delle etichette che annuncia";

// What an images file's header says: how many images, of how many rows and columns.
struct Forma {
    uint32_t numero = 0, righe = 0, colonne = 0;

    uint64_t per_immagine() const { return uint64_t{righe} * colonne; }  // below 2^32 each: no overflow
    uint64_t byte() const { return per_immagine() * numero; }
};

Fallimento verifica_lati(const std::string& percorso, const Forma& forma) {
    if (forma.righe != 0 && forma.colonne != 0) return std::nullopt;
    return di_lettura(percorso, "immagini di " + std::to_string(forma.righe) + " x " +
                                    std::to_string(forma.colonne) + " pixel");
}

// The loader's limit, once the file has been found to hold what its header says.
Fallimento verifica_limite(const std::string& percorso, const Forma& forma) {
    if (forma.per_immagine() <= INT32_MAX && forma.byte() <= byte_massimi_dataset()) return std::nullopt;
    return errori::rifiuto(errori::memoria_dataset,
                           std::to_string(forma.numero) + " immagini di " + std::to_string(forma.righe) + " x " +
                               std::to_string(forma.colonne) + " pixel superano il limite del caricatore",
                           percorso);
}

// The images file's header, as leggi_intestazione reads it.
Fallimento leggi_forma(Ingresso& immagini, Forma& forma) {
    uint32_t dimensioni[3];
    if (auto errore = leggi_intestazione(immagini, magico_immagini, dimensioni, 3)) return errore;
    forma = {dimensioni[0], dimensioni[1], dimensioni[2]};
    return std::nullopt;
}

// The images of a file checked against its header, into the set.
Fallimento leggi_pixel(Ingresso& immagini, const Forma& forma, InsiemeIdx& insieme) {
    insieme.righe = static_cast<int32_t>(forma.righe);
    insieme.colonne = static_cast<int32_t>(forma.colonne);
    return leggi_corpo(immagini, insieme.pixel, forma.byte(), mancano_immagini);
}

}  // namespace

Campioni InsiemeIdx::campioni() const {
    // The label of every sample of a set without labels.
    static constexpr uint8_t nessuna_label = 0;
    Campioni vista;
    vista.ingressi = ingressi();
    vista.numero = numero();
    vista.passo_pixel = static_cast<size_t>(vista.ingressi);
    vista.passo_label = label.empty() ? 0 : 1;
    if (vista.numero > 0) {
        vista.pixel = pixel.data();
        vista.label = label.empty() ? &nessuna_label : label.data();
    }
    return vista;
}

Risultato<InsiemeIdx> leggi_idx(const std::string& percorso_immagini,
                                const std::string& percorso_label) {
    auto immagini = Ingresso::apri(percorso_immagini);
    if (!immagini) return immagini.errore();
    auto label = Ingresso::apri(percorso_label);
    if (!label) return label.errore();
    Forma forma;
    uint32_t numero_label = 0;
    if (auto errore = leggi_forma(*immagini, forma)) return *errore;
    if (auto errore = leggi_intestazione(*label, magico_label, &numero_label, 1)) return *errore;
    if (auto errore = verifica_lati(percorso_immagini, forma)) return *errore;
    if (forma.numero != numero_label)
        return di_lettura(percorso_label, std::to_string(numero_label) + " etichette per " +
                                              std::to_string(forma.numero) + " immagini");
    if (auto errore = verifica_dimensione(*immagini, forma.byte(), mancano_immagini)) return *errore;
    if (auto errore = verifica_dimensione(*label, forma.numero, mancano_label)) return *errore;
    if (auto errore = verifica_limite(percorso_immagini, forma)) return *errore;
    try {
        InsiemeIdx insieme;
        if (auto errore = leggi_pixel(*immagini, forma, insieme)) return *errore;
        if (auto errore = leggi_corpo(*label, insieme.label, forma.numero, mancano_label)) return *errore;
        return insieme;
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria_dataset, percorso_immagini);
    }
}

Risultato<InsiemeIdx> leggi_idx_immagini(const std::string& percorso_immagini) {
    auto immagini = Ingresso::apri(percorso_immagini);
    if (!immagini) return immagini.errore();
    Forma forma;
    if (auto errore = leggi_forma(*immagini, forma)) return *errore;
    if (auto errore = verifica_lati(percorso_immagini, forma)) return *errore;
    if (auto errore = verifica_dimensione(*immagini, forma.byte(), mancano_immagini)) return *errore;
    if (auto errore = verifica_limite(percorso_immagini, forma)) return *errore;
    try {
        InsiemeIdx insieme;
        if (auto errore = leggi_pixel(*immagini, forma, insieme)) return *errore;
        return insieme;
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria_dataset, percorso_immagini);
    }
}

}  // namespace classificatore
