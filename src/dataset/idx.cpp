#include "classificatore/dataset/idx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "classificatore/dataset/dataset.h"

namespace classificatore {

namespace {

constexpr uint32_t magico_immagini = 0x00000803;  // unsigned bytes, three dimensions
constexpr uint32_t magico_label = 0x00000801;     // unsigned bytes, one dimension

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

Errore di_sistema(const char* cosa, const std::string& percorso, int codice) {
    return {cosa, percorso, codice, std::strerror(codice)};
}

Errore di_lettura(const std::string& percorso, std::string motivo) {
    return {"Errore nella lettura del file", percorso, 0, std::move(motivo)};
}

std::string esadecimale(uint32_t valore) {
    char testo[16];
    std::snprintf(testo, sizeof testo, "0x%08x", valore);
    return testo;
}

// Reads exactly n bytes; a short read is an error, with the system's reason or the file's end.
Fallimento leggi_esatti(std::FILE* file, const std::string& percorso, uint8_t* dove, size_t n,
                        const char* cosa_manca) {
    if (std::fread(dove, 1, n, file) == n) return std::nullopt;
    if (std::ferror(file)) return di_sistema("Errore nella lettura del file", percorso, errno);
    return di_lettura(percorso, std::string("il file finisce prima ") + cosa_manca);
}

// The header: the magic number and `dimensioni` sizes, each a big-endian uint32.
Fallimento leggi_intestazione(std::FILE* file, const std::string& percorso, uint32_t magico,
                              uint32_t* dimensioni, int n) {
    uint8_t byte[16];
    // The magic number first: a file of the other kind may be too short for this header.
    if (auto errore = leggi_esatti(file, percorso, byte, 4, "della sua intestazione")) return errore;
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
        return di_lettura(percorso, motivo);
    }
    if (auto errore = leggi_esatti(file, percorso, byte + 4, 4 * static_cast<size_t>(n),
                                   "della sua intestazione"))
        return errore;
    for (int i = 0; i < n; ++i) dimensioni[i] = parola(i + 1);
    return std::nullopt;
}

// After the bytes the header counts, the file must end.
Fallimento verifica_fine(std::FILE* file, const std::string& percorso) {
    if (std::fgetc(file) == EOF) {
        if (std::ferror(file)) return di_sistema("Errore nella lettura del file", percorso, errno);
        return std::nullopt;
    }
    return di_lettura(percorso, "il file è più lungo di quanto dice la sua intestazione");
}

Risultato<File> apri(const std::string& percorso) {
    errno = 0;
    File file(std::fopen(percorso.c_str(), "rb"));
    if (!file) return di_sistema("Errore nell'apertura del file", percorso, errno ? errno : ENOENT);
    return file;
}

}  // namespace

Campioni InsiemeIdx::campioni() const {
    Campioni vista;
    vista.ingressi = ingressi();
    vista.numero = numero();
    vista.passo_pixel = static_cast<size_t>(vista.ingressi);
    vista.passo_label = 1;
    if (vista.numero > 0) {
        vista.pixel = pixel.data();
        vista.label = label.data();
    }
    return vista;
}

Risultato<InsiemeIdx> leggi_idx(const std::string& percorso_immagini,
                                const std::string& percorso_label) {
    auto immagini = apri(percorso_immagini);
    if (!immagini) return immagini.errore();
    auto label = apri(percorso_label);
    if (!label) return label.errore();
    uint32_t dimensioni[3], numero_label = 0;
    if (auto errore = leggi_intestazione(immagini->get(), percorso_immagini, magico_immagini,
                                         dimensioni, 3))
        return *errore;
    if (auto errore = leggi_intestazione(label->get(), percorso_label, magico_label, &numero_label, 1))
        return *errore;
    const uint32_t numero = dimensioni[0], righe = dimensioni[1], colonne = dimensioni[2];
    if (righe == 0 || colonne == 0)
        return di_lettura(percorso_immagini, "immagini di " + std::to_string(righe) + " x " +
                                                 std::to_string(colonne) + " pixel");
    if (numero != numero_label)
        return di_lettura(percorso_label, std::to_string(numero_label) + " etichette per " +
                                              std::to_string(numero) + " immagini");
    const uint64_t per_immagine = uint64_t{righe} * colonne;
    if (per_immagine > INT32_MAX || per_immagine * numero > byte_massimi_dataset())
        return Errore{"Errore nell'allocazione della memoria per il dataset", percorso_immagini,
                      0,
                      std::to_string(numero) + " immagini di " + std::to_string(righe) + " x " +
                          std::to_string(colonne) + " pixel superano il limite del caricatore"};
    try {
        InsiemeIdx insieme;
        insieme.righe = static_cast<int32_t>(righe);
        insieme.colonne = static_cast<int32_t>(colonne);
        // Sized by the header only once the bound holds, and filled or refused whole.
        insieme.pixel.resize(static_cast<size_t>(per_immagine * numero));
        insieme.label.resize(numero);
        if (auto errore = leggi_esatti(immagini->get(), percorso_immagini, insieme.pixel.data(),
                                       insieme.pixel.size(), "delle immagini che annuncia"))
            return *errore;
        if (auto errore = verifica_fine(immagini->get(), percorso_immagini)) return *errore;
        if (auto errore = leggi_esatti(label->get(), percorso_label, insieme.label.data(),
                                       insieme.label.size(), "delle etichette che annuncia"))
            return *errore;
        if (auto errore = verifica_fine(label->get(), percorso_label)) return *errore;
        return insieme;
    } catch (const std::bad_alloc&) {
        return di_sistema("Errore nell'allocazione della memoria per il dataset", percorso_immagini,
                          ENOMEM);
    }
}

}  // namespace classificatore
