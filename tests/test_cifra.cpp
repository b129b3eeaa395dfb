// A picture of a digit made into an MNIST image: polarity, crop, scale, centre, and the pictures
// it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "aiuti.h"
#include "classificatore/dataset/cifra.h"

using namespace classificatore;

namespace {

using Cifra = std::array<uint8_t, 784>;

struct Immagine2d {
    int32_t larghezza, altezza;
    std::vector<uint8_t> grigi;
    Immagine2d(int32_t l, int32_t a, uint8_t fondo) : larghezza(l), altezza(a), grigi(size_t(l) * a, fondo) {}
    uint8_t& operator()(int32_t x, int32_t y) { return grigi[size_t(y) * larghezza + x]; }
};

Cifra come_mnist(const Immagine2d& immagine) {
    const auto cifra = cifra_come_mnist(immagine.grigi.data(), immagine.larghezza, immagine.altezza);
    EXPECT_TRUE(cifra) << cifra.errore().messaggio();
    return cifra ? *cifra : Cifra{};
}

// Pearson's correlation of two images' pixels.
double correlazione(const uint8_t* a, const uint8_t* b) {
    double ma = 0, mb = 0;
    for (int i = 0; i < 784; ++i) ma += a[i], mb += b[i];
    ma /= 784, mb /= 784;
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < 784; ++i) {
        ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// A dark ring, an ellipse 40 wide and 50 tall with a stroke of 7, on white paper at 100x60.
Immagine2d anello(uint8_t carta, uint8_t inchiostro) {
    Immagine2d immagine(100, 60, carta);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const double dx = (x + 0.5 - 55) / 20, dy = (y + 0.5 - 30) / 25;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r <= 1.0 && r >= 0.7) immagine(x, y) = inchiostro;
        }
    return immagine;
}

// The MNIST image as a dark digit on grey-white paper at 100x60: scaled 2x, inverted, its
// contrast lowered, and put off centre.
Immagine2d su_carta(const uint8_t* mnist) {
    Immagine2d immagine(100, 60, 235);
    for (int32_t y = 0; y < 56; ++y)
        for (int32_t x = 0; x < 56; ++x)
            immagine(30 + x, 2 + y) = static_cast<uint8_t>(235 - mnist[(y / 2) * 28 + x / 2] * 215 / 255);
    return immagine;
}

}  // namespace

TEST(Cifra, UnAnelloScuroSuCartaDiventaBiancoSuNeroCentratoInVentiPixel) {
    const Cifra cifra = come_mnist(anello(240, 20));
    int32_t x0 = 28, x1 = -1, y0 = 28, y1 = -1;
    double massa = 0, mx = 0, my = 0;
    for (int32_t y = 0; y < 28; ++y)
        for (int32_t x = 0; x < 28; ++x)
            if (const int v = cifra[size_t(y) * 28 + x]; v > 0) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                massa += v, mx += v * x, my += v * y;
            }
    EXPECT_EQ(y1 - y0 + 1, 20);  // the longer side
    EXPECT_EQ(x1 - x0 + 1, 16);  // 40 x 50 in proportion
    EXPECT_NEAR(mx / massa, 14, 0.5);
    EXPECT_NEAR(my / massa, 14, 0.5);
    EXPECT_EQ(cifra[size_t(14) * 28 + 14], 0);         // the hole, black
    EXPECT_EQ(cifra[size_t(14) * 28 + x0 + 1], 255);   // the stroke, white
}

TEST(Cifra, LaPolaritaELaScalaNonCambianoLaCifra) {
    // Dark on light and light on dark are the same digit; so are two sizes of it, within the
    // rounding of their anti-aliased edges.
    const Cifra scura = come_mnist(anello(240, 20));
    EXPECT_EQ(come_mnist(anello(20, 240)), scura);
    Immagine2d doppia(200, 120, 240);
    const Immagine2d semplice = anello(240, 20);
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 200; ++x) doppia(x, y) = semplice.grigi[size_t(y / 2) * 100 + x / 2];
    const Cifra grande = come_mnist(doppia);
    EXPECT_GT(correlazione(grande.data(), scura.data()), 0.99);
}

TEST(Cifra, SenzaCifraOSenzaImmagineUnErrore) {
    Immagine2d bianca(100, 60, 250);
    for (size_t i = 0; i < bianca.grigi.size(); i += 7) bianca.grigi[i] = 230;  // grain, not ink
    const uint8_t pixel = 0;
    struct Caso {
        const uint8_t* grigi;
        int32_t larghezza, altezza;
        const char* cosa;
    } casi[] = {
        {bianca.grigi.data(), 100, 60, "Immagine senza cifra"},
        {&pixel, 1, 1, "Immagine senza cifra"},
        {nullptr, 10, 10, "Immagine non valida"},
        {&pixel, 0, 1, "Immagine non valida"},
        {&pixel, 1, -1, "Immagine non valida"},
        {&pixel, lato_massimo_cifra + 1, 1, "Immagine non valida"},
    };
    for (const Caso& caso : casi) {
        const auto cifra = cifra_come_mnist(caso.grigi, caso.larghezza, caso.altezza);
        ASSERT_FALSE(cifra) << caso.larghezza << "x" << caso.altezza;
        EXPECT_EQ(cifra.errore().cosa, caso.cosa);
        EXPECT_FALSE(cifra.errore().motivo.empty());
    }
}

TEST(Cifra, UnImmagineMnistRestaQuasiUguale) {
    const auto mnist = primi_campioni_mnist(std::string(CLASSIFICATORE_SORGENTI) + "/mnist", 300);
    if (!mnist) GTEST_SKIP() << "mnist/ non installato: scripts/get-mnist";
    ASSERT_EQ(mnist->immagini.size(), 300u);
    // Already cropped, scaled and centred, an MNIST image goes through nearly unchanged; on
    // paper at 100x60 it comes back nearly as itself.
    int vicine = 0, vicine_su_carta = 0;
    for (const Immagine& campione : mnist->immagini) {
        Immagine2d immagine(28, 28, 0);
        std::copy(campione.pixel, campione.pixel + 784, immagine.grigi.begin());
        const Cifra cifra = come_mnist(immagine);
        const Cifra da_carta = come_mnist(su_carta(campione.pixel));
        vicine += correlazione(cifra.data(), campione.pixel) > 0.9;
        vicine_su_carta += correlazione(da_carta.data(), campione.pixel) > 0.9;
    }
    EXPECT_GE(vicine, 285);
    EXPECT_GE(vicine_su_carta, 285);
}
