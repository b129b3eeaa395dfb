/*
 * Reads a picture file into 8-bit grey levels, and draws a 28 x 28 digit as text. The size is
 * taken from the file's header and checked before the pixels are decoded, so an oversized picture
 * is refused without allocating for it. Transparency is blended over white.
 */
#include "reti/immagine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

// Only the decoders reti reads, and no file names handed to stb: it reads the FILE opened here.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNM
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace reti {

using classificatore::Errore;

namespace {

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct LiberaStb {
    void operator()(stbi_uc* pixel) const { stbi_image_free(pixel); }
};

Errore non_leggibile(const std::string& percorso, std::string motivo) {
    return {"Errore nella lettura dell'immagine", percorso, 0, std::move(motivo)};
}

}  // namespace

classificatore::Risultato<Grigi> leggi_immagine(const std::string& percorso) {
    errno = 0;
    std::unique_ptr<std::FILE, ChiudiFile> file(std::fopen(percorso.c_str(), "rb"));
    if (!file) return Errore{"Errore nell'apertura del file", percorso, errno, std::strerror(errno)};
    int larghezza = 0, altezza = 0, canali = 0;
    // stb puts the file position back after reading the header, so the load further down starts
    // from the beginning again.
    if (!stbi_info_from_file(file.get(), &larghezza, &altezza, &canali))
        return non_leggibile(percorso, "non è un'immagine PGM, PNG o JPEG leggibile");
    // Multiplied in 64 bits: 65536 x 65536 would overflow an int and could slip under the limit.
    if (larghezza < 1 || altezza < 1 ||
        int64_t{larghezza} * altezza > pixel_massimi_immagine)
        return non_leggibile(percorso, std::to_string(larghezza) + " x " + std::to_string(altezza) +
                                           " pixel, più di " +
                                           std::to_string(pixel_massimi_immagine) + " in tutto");
    // Grey and alpha, whatever the file holds.
    std::unique_ptr<stbi_uc, LiberaStb> pixel(
        stbi_load_from_file(file.get(), &larghezza, &altezza, &canali, 2));
    if (!pixel) return non_leggibile(percorso, std::string("immagine danneggiata (") + stbi_failure_reason() + ")");
    Grigi grigi;
    grigi.larghezza = larghezza;
    grigi.altezza = altezza;
    const size_t numero = static_cast<size_t>(larghezza) * static_cast<size_t>(altezza);
    // Running out of memory here becomes an ordinary error naming the file instead of ending the
    // program.
    try {
        grigi.livelli.resize(numero);
    } catch (const std::bad_alloc&) {
        return Errore{"Errore nell'allocazione della memoria", percorso, ENOMEM, std::strerror(ENOMEM)};
    }
    for (size_t i = 0; i < numero; ++i) {
        // Two bytes a pixel, grey then alpha, because the load asked for 2 channels; canali holds
        // the file's own count and must not be used as the stride.
        const unsigned grigio = pixel.get()[2 * i], alfa = pixel.get()[2 * i + 1];
        // Alpha 0 gives white and 255 the grey itself; the 127 rounds to nearest. Grey 100 at
        // alpha 128: (12800 + 32385 + 127) / 255 = 177.
        grigi.livelli[i] = static_cast<uint8_t>((grigio * alfa + 255 * (255 - alfa) + 127) / 255);
    }
    return grigi;
}

std::string come_testo(const std::array<uint8_t, 784>& cifra) {
    static constexpr char scala[] = " .:-=+*#%@";
    std::string testo;
    testo.reserve(29 * 28);
    for (int y = 0; y < 28; ++y) {
        // Ten characters for 256 levels: 0 gives a space, 128 gives index 5, '+', and 255 gives
        // 2550 / 256 = 9, '@'. Dividing by 255 would take 255 past the last character.
        for (int x = 0; x < 28; ++x) testo += scala[cifra[static_cast<size_t>(y * 28 + x)] * 10 / 256];
        testo += '\n';
    }
    return testo;
}

}  // namespace reti
