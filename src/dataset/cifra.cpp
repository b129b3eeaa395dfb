#include "classificatore/dataset/cifra.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "errori/errori.h"

namespace classificatore {

namespace {

constexpr int32_t lato_mnist = 28;
constexpr int32_t lato_scatola = 20;
// The field's pixel that the centre of mass falls on, in each direction.
constexpr int64_t centro_mnist = 14;
// Levels below this, once stretched to 0..255, are background.
constexpr int32_t soglia_inchiostro = 32;

Errore senza_cifra(const char* motivo) {
    return errori::rifiuto(errori::immagine_senza_cifra, motivo);
}

// The median of a histogram of `totale` values: the lower middle one.
int32_t mediana(const std::array<int64_t, 256>& istogramma, int64_t totale) {
    int64_t visti = 0;
    for (int32_t livello = 0; livello < 256; ++livello) {
        visti += istogramma[static_cast<size_t>(livello)];
        if (2 * visti >= totale) return livello;
    }
    return 255;
}

// The picture as the digit's ink: 0 for background, up to 255 for the brightest ink.
struct Inchiostro {
    const uint8_t* grigi;
    int64_t larghezza;
    bool inverti;
    int32_t fondo, contrasto;

    int32_t operator()(int64_t x, int64_t y) const {
        int32_t v = grigi[y * larghezza + x];
        if (inverti) v = 255 - v;
        if (v <= fondo) return 0;
        const int32_t livello = (v - fondo) * 255 / contrasto;
        return livello < soglia_inchiostro ? 0 : livello;
    }
};

// For each of the `nuovi` pixels that `vecchi` pixels are scaled into, in units where an old
// pixel is `nuovi` long and a new one `vecchi`: calls fa(nuovo, sovrapposizione) for every new
// pixel that old pixel i overlaps.
template <class Fa>
void sovrapposizioni(int64_t i, int64_t vecchi, int64_t nuovi, Fa&& fa) {
    const int64_t inizio = i * nuovi, fine = (i + 1) * nuovi;
    for (int64_t n = inizio / vecchi; n < nuovi && n * vecchi < fine; ++n)
        fa(n, std::min(fine, (n + 1) * vecchi) - std::max(inizio, n * vecchi));
}

// floor(a / b) for b > 0.
int64_t dividi_in_basso(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

Risultato<std::array<uint8_t, 784>> cifra_come_mnist(const uint8_t* grigi, int32_t larghezza,
                                                     int32_t altezza) {
    if (grigi == nullptr || larghezza < 1 || altezza < 1 || larghezza > lato_massimo_cifra ||
        altezza > lato_massimo_cifra)
        return errori::rifiuto(errori::immagine_non_valida,
                               "larghezza e altezza devono essere tra 1 e " +
                                   std::to_string(lato_massimo_cifra) + " pixel");
    const int64_t w = larghezza, h = altezza;

    // Polarity and background from the border.
    std::array<int64_t, 256> bordo{};
    int64_t nel_bordo = 0;
    for (int64_t y = 0; y < h; ++y) {
        const bool riga_di_bordo = y == 0 || y == h - 1;
        for (int64_t x = 0; x < w; ++x)
            if (riga_di_bordo || x == 0 || x == w - 1) {
                ++bordo[grigi[y * w + x]];
                ++nel_bordo;
            }
    }
    const int32_t mediana_bordo = mediana(bordo, nel_bordo);
    const bool inverti = mediana_bordo >= 128;
    const int32_t fondo = inverti ? 255 - mediana_bordo : mediana_bordo;
    int32_t picco = 0;
    for (int64_t i = 0; i < w * h; ++i)
        picco = std::max<int32_t>(picco, inverti ? 255 - grigi[i] : grigi[i]);
    if (picco - fondo < soglia_inchiostro)
        return senza_cifra("nessun tratto si distingue dallo sfondo");
    const Inchiostro inchiostro{grigi, w, inverti, fondo, picco - fondo};

    // The crop: the smallest rectangle of every inked pixel.
    int64_t x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            if (inchiostro(x, y) > 0) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    const int64_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;  // at least the brightest pixel's

    // The box: 20 on the longer side, the shorter one in proportion, rounded.
    const int64_t lungo = std::max(cw, ch), corto = std::min(cw, ch);
    const int64_t in_proporzione = std::max<int64_t>(1, (2 * corto * lato_scatola + lungo) / (2 * lungo));
    const int64_t bw = cw >= ch ? lato_scatola : in_proporzione;
    const int64_t bh = cw >= ch ? in_proporzione : lato_scatola;

    // Area averaging, a row of the crop at a time: in units where an old pixel is bw x bh and a
    // new one cw x ch, each new pixel sums every old one times their overlap, and its mean is
    // that sum over its area cw * ch. At most 255 * 2^40: int64 holds it.
    std::array<std::array<int64_t, lato_scatola>, lato_scatola> somme{};
    for (int64_t y = 0; y < ch; ++y) {
        std::array<int64_t, lato_scatola> riga{};
        for (int64_t x = 0; x < cw; ++x) {
            const int64_t livello = inchiostro(x0 + x, y0 + y);
            if (livello == 0) continue;
            sovrapposizioni(x, cw, bw, [&](int64_t n, int64_t parte) {
                riga[static_cast<size_t>(n)] += livello * parte;
            });
        }
        sovrapposizioni(y, ch, bh, [&](int64_t n, int64_t parte) {
            for (int64_t x = 0; x < bw; ++x)
                somme[static_cast<size_t>(n)][static_cast<size_t>(x)] += riga[static_cast<size_t>(x)] * parte;
        });
    }
    const int64_t area = cw * ch;
    std::array<std::array<int64_t, lato_scatola>, lato_scatola> scatola{};
    int64_t massa = 0, momento_x = 0, momento_y = 0;
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x) {
            const int64_t v = (2 * somme[static_cast<size_t>(y)][static_cast<size_t>(x)] + area) / (2 * area);
            scatola[static_cast<size_t>(y)][static_cast<size_t>(x)] = v;
            massa += v, momento_x += v * x, momento_y += v * y;
        }
    if (massa == 0) return senza_cifra("il tratto è troppo sottile per la scala di 20x20 pixel");

    // The centre: the box's offset that brings its centre of mass, momento / massa, to pixel 14,
    // rounded half up: floor(14 + 1/2 - momento / massa).
    const auto scostamento = [&](int64_t momento, int64_t lato) {
        const int64_t o = dividi_in_basso((2 * centro_mnist + 1) * massa - 2 * momento, 2 * massa);
        return std::clamp<int64_t>(o, 0, lato_mnist - lato);
    };
    const int64_t ox = scostamento(momento_x, bw), oy = scostamento(momento_y, bh);
    std::array<uint8_t, 784> cifra{};
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x)
            cifra[static_cast<size_t>((oy + y) * lato_mnist + ox + x)] =
                static_cast<uint8_t>(scatola[static_cast<size_t>(y)][static_cast<size_t>(x)]);
    return cifra;
}

}  // namespace classificatore
