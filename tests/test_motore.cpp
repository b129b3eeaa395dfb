// The training engine against the plain epoch: every accuracy line and every weight and bias bit
// must be the same, on every kernel path this build and this processor can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"
#include "passi/limite.h"
#include "motore/motore.h"
#include "motore/scelta_nuclei.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

// How many samples of one epoch the engine takes before handing over to the plain functions.
size_t campioni_del_motore(ReteNeurale rete, const Dataset& dataset) {
    RiservaMotore riserva;
    return addestra_con_motore(rete, campioni_di(dataset), LRE, nuclei_attivi(), riserva).campioni;
}

size_t campioni_del_motore(ReteNeurale rete, const Campioni& campioni) {
    RiservaMotore riserva;
    return addestra_con_motore(rete, campioni, LRE, nuclei_attivi(), riserva).campioni;
}

const std::vector<int32_t> forma_reale = {256, 230, 204, 179, 153, 128, 102, 76, 51, 10};

struct Forma {
    std::vector<int32_t> larghezze;
    int32_t ingressi;
};

// The tests of the engine on each set's kernels, the plain epoch's bits on every one.
class MotoreSuOgniInsieme : public PerNuclei {};
INSTANTIATE_TEST_SUITE_P(, MotoreSuOgniInsieme, ogni_insieme, nome_del_nucleo);

}  // namespace

TEST_P(MotoreSuOgniInsieme, FormeCasualiDannoGliStessiBit) {
    // Widths around every lane count (2, 4, 8) and several vectors plus one; 1 and 2 layers;
    // layer 0 reading fewer pixels than 784, one, or none; layers of 2, 3, 5 and 6 vectors, which
    // the kernels take in groups of other sizes than 8, 4 and 1.
    const Forma forme[] = {
        {{1}, 784},          {{7}, 784},        {{8}, 784},           {{9}, 784},
        {{10}, 3},           {{1, 1}, 784},     {{3, 5}, 100},        {{17, 10}, 784},
        {{33, 7, 9}, 784},   {{15, 25, 4, 10}, 50}, {{9, 1, 12}, 0},  {{5, 2, 3}, 1},
        {{65, 31, 10}, 784}, {{24, 20, 10}, 784},  {{48, 44, 13}, 784},
    };
    const Dataset dataset = dataset_misto();
    unsigned seme = 100;
    for (const Forma& forma : forme) {
        SCOPED_TRACE(testing::Message() << "forma di " << forma.larghezze.size() << " layer, "
                                        << forma.larghezze[0] << " percettroni nel primo, seme "
                                        << seme);
        const ReteNeurale rete = rete_di_prova(forma.larghezze, forma.ingressi, seme++);
        EXPECT_EQ(campioni_del_motore(rete, dataset), dataset.immagini.size());
        confronta_con_il_semplice(rete, dataset, 3);
    }
}

// Samples of values: negative ones, zeros of both signs, any number of inputs, values far beyond
// a pixel's 1 (which the bound must allow for) and some beyond any bound.
TEST_P(MotoreSuOgniInsieme, IValoriDannoIBitDelleFunzioniSemplici) {
    const struct {
        std::vector<int32_t> larghezze;
        int32_t ingressi;
        double scala;
        bool meno_zero;  // a -0.0 among layer 0's weights: every input read, zeros too
        bool dal_motore;  // whether the engine takes every sample
    } casi[] = {
        {{4}, 4, 1.0, false, true},          {{10, 3}, 4, 3.0, false, true},
        {{17, 10}, 64, 16.0, false, true},   {{33, 7, 9}, 64, 1.0, false, true},
        {{9, 1, 12}, 1, 0.5, false, true},   {{24, 20, 10}, 100, 1e3, false, true},
        {{8, 5}, 12, 2.0, true, true},       {{12, 10}, 20, 1e300, false, false},
    };
    uint64_t seme = 1;
    for (const auto& caso : casi) {
        SCOPED_TRACE(testing::Message() << caso.larghezze.size() << " layer, " << caso.ingressi
                                        << " ingressi, valori fino a " << caso.scala);
        ReteNeurale rete = rete_di_prova(caso.larghezze, caso.ingressi, static_cast<unsigned>(seme));
        if (caso.meno_zero)
            for (int32_t j = 0; j < caso.ingressi; j += 3) rete.layers[0].percettroni[1].pesi[j] = -0.0;
        const CampioniDiValori valori =
            valori_a_caso(40, caso.ingressi, caso.larghezze.back(), caso.scala, seme++);
        EXPECT_EQ(campioni_del_motore(rete, valori.campioni()), caso.dal_motore ? 40u : 0u);
        confronta_con_il_semplice(rete, valori, 3, LRE);
        confronta_con_il_semplice(rete, valori, 1, -0.7);
    }
}

// The pixels given as values pixel / 255.0 are the same inputs: the bytes' bits, which the plain
// epoch on bytes gives.
TEST_P(MotoreSuOgniInsieme, IPixelComeValoriDannoIBitDeiPixel) {
    Dataset dataset = dataset_misto();
    dataset.immagini.pop_back();  // its label is no output's
    const auto mnist = primi_campioni_mnist(CLASSIFICATORE_SORGENTI "/mnist", 100);
    if (mnist) dataset.immagini.insert(dataset.immagini.end(), mnist->immagini.begin(), mnist->immagini.end());
    for (const auto& larghezze : {std::vector<int32_t>{10}, {33, 7, 10}, forma_reale}) {
        const ReteNeurale rete = rete_di_prova(larghezze, 784, 17);
        const CampioniDiValori valori = valori_dei_pixel(dataset, 10);
        ASSERT_EQ(valori.label.size(), dataset.immagini.size());
        EXPECT_EQ(campioni_del_motore(rete, valori.campioni()), dataset.immagini.size());
        const Corsa atteso = allena(rete, dataset, 2, addestra_semplice);
        EXPECT_EQ(primo_diverso(allena(rete, valori.campioni(), 2, LRE).bit, atteso.bit), -1);
        EXPECT_EQ(allena(rete, valori.campioni(), 2, LRE).righe,
                  allena(rete, campioni_di(dataset), 2, LRE).righe);
    }
}

// A value that is not finite, in a view made by hand past campioni_da()'s check, leaves every
// sample to the plain functions.
TEST_P(MotoreSuOgniInsieme, UnValoreNonFinitoLasciaTuttoAlPercorsoSemplice) {
    const ReteNeurale rete = rete_di_prova({16, 10}, 8, 5);
    for (double fuori : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        CampioniDiValori valori = valori_a_caso(20, 8, 10, 1.0, 9);
        const Campioni campioni = valori.campioni();  // checked while every value is finite
        valori.valori[13 * 8 + 2] = fuori;
        EXPECT_EQ(campioni_del_motore(rete, campioni), 0u) << fuori;
    }
}

TEST_P(MotoreSuOgniInsieme, UnaReteCheImpacchettataSiGonfierebbeVaAlPercorsoSemplice) {
    // A layer of one perceptron with one weight is padded to whole vectors, its weights to a
    // tile: packed, such layers take 4.5 (two lanes) to 17 (eight lanes) times their records.
    const std::vector<int32_t> strette(20'000, 1);
    ASSERT_GT(limite_dei_pesi(784, strette), 0.0);  // nothing else keeps the engine from it
    const ReteNeurale rete = rete_di_prova(strette, 784, 7);
    const Dataset dataset = dataset_misto();
    EXPECT_EQ(campioni_del_motore(rete, dataset), 0u) << nome_istruzioni(GetParam());
    confronta_con_il_semplice(rete, dataset, 1);
}

TEST_P(MotoreSuOgniInsieme, LaFormaDelProgrammaSuMnist) {
    const auto dataset = primi_campioni_mnist(CLASSIFICATORE_SORGENTI "/mnist", 300);
    if (!dataset) GTEST_SKIP() << "manca mnist/ (scripts/get-mnist)";
    ASSERT_EQ(dataset->immagini.size(), 300u);
    const ReteNeurale rete = rete_di_prova(forma_reale, 784, 2026);
    EXPECT_EQ(campioni_del_motore(rete, *dataset), 300u);
    confronta_con_il_semplice(rete, *dataset, 2);
}

TEST_P(MotoreSuOgniInsieme, UnaCorrezioneDelPrimoLayerAttendeIlPixelSuccessivo) {
    // A layer-0 row's correction waits for the next sample that lights its pixel, for a few
    // samples at most. Pixel p is lit once every 1 + p % 20 samples: both before and after the
    // longest wait, and with samples that light nothing at all in between.
    Dataset dataset;
    for (int s = 0; s < 45; ++s) {
        Immagine campione{};
        campione.label = static_cast<uint8_t>(s % 10);
        for (int p = 0; p < 784; ++p)
            if (s % (1 + p % 20) == 0 && s % 11 != 5)
                campione.pixel[p] = static_cast<uint8_t>(1 + (s * 31 + p * 7) % 255);
        dataset.immagini.push_back(campione);
    }
    const ReteNeurale rete = rete_di_prova({12, 10}, 784, 77);
    EXPECT_EQ(campioni_del_motore(rete, dataset), dataset.immagini.size());
    confronta_con_il_semplice(rete, dataset, 3);
}

TEST_P(MotoreSuOgniInsieme, UnMenoZeroNelPrimoLayerSommaTuttiIPixel) {
    // w * 0 can't be skipped for w = -0.0: -0.0 + LRE * (0 * delta) is +0.0 when delta > 0.
    ReteNeurale rete = rete_di_prova({9, 10}, 784, 8);
    for (auto& percettrone : rete.layers[0].percettroni)
        for (int i = 0; i < 784; i += 3) percettrone.pesi[i] = -0.0;
    // Pixels from 600 on stay black, so that their -0.0 weights meet deltas of either sign in
    // every sample and no lit pixel ever overwrites them.
    Dataset dataset = dataset_misto();
    for (Immagine& campione : dataset.immagini) std::fill(campione.pixel + 600, campione.pixel + 784, 0);
    EXPECT_EQ(campioni_del_motore(rete, dataset), dataset.immagini.size());
    confronta_con_il_semplice(rete, dataset, 2);
}

TEST_P(MotoreSuOgniInsieme, ValoriFuoriLimiteVannoSulPercorsoSemplice) {
    // Each network is written to a weight file and read back, as a user's network would come.
    const double infinito = std::numeric_limits<double>::infinity();
    const double limite = limite_dei_pesi(784, {12, 10});
    struct Caso {
        const char* nome;
        void (*guasta)(ReteNeurale&, double, double);
    } casi[] = {
        {"NaN, infinito e un peso enorme",
         [](ReteNeurale& r, double inf, double) {
             r.layers[0].percettroni[3].pesi[400] = std::numeric_limits<double>::quiet_NaN();
             r.layers[1].percettroni[2].pesi[5] = inf;
             r.layers[1].percettroni[7].pesi[1] = 1e300;
         }},
        {"un NaN", [](ReteNeurale& r, double, double) {
             r.layers[1].percettroni[0].pesi[0] = -std::numeric_limits<double>::quiet_NaN(); }},
        {"un bias infinito", [](ReteNeurale& r, double inf, double) {
             r.layers[0].percettroni[11].bias = -inf; }},
        {"un peso enorme", [](ReteNeurale& r, double, double) {
             r.layers[0].percettroni[0].pesi[300] = -1e300; }},
        {"appena oltre il limite", [](ReteNeurale& r, double, double lim) {
             r.layers[1].percettroni[9].pesi[11] = std::nextafter(lim, 2 * lim); }},
    };
    const Dataset dataset = dataset_misto();
    CartellaTemporanea cartella;
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        ReteNeurale guasta = rete_di_prova({12, 10}, 784, 31);
        caso.guasta(guasta, infinito, limite);
        salvaReteNeurale(cartella / "rete.bin", guasta);
        const auto letta = caricaReteNeurale(cartella / "rete.bin");
        ASSERT_TRUE(letta);
        EXPECT_EQ(campioni_del_motore(*letta, dataset), 0u);
        confronta_con_il_semplice(*letta, dataset, 2);
    }
}

TEST_P(MotoreSuOgniInsieme, UnaCorrezioneOltreIlLimitePassaLaManoAlPercorsoSemplice) {
    // Two equal perceptrons feed one whose weights are +limite and -limite: its sum is exactly 0,
    // so it learns, and the first correction pushes +limite past the bound.
    const double limite = limite_dei_pesi(784, {2, 1});
    ReteNeurale rete = rete_di_prova({2, 1}, 784, 5);
    rete.layers[0].percettroni[1] = rete.layers[0].percettroni[0];
    rete.layers[1].percettroni[0].pesi = {limite, -limite};
    rete.layers[1].percettroni[0].bias = 0.0;
    const Dataset dataset = dataset_misto();
    EXPECT_EQ(campioni_del_motore(rete, dataset), 1u);
    confronta_con_il_semplice(rete, dataset, 2);
}

TEST_P(MotoreSuOgniInsieme, UnPrimoLayerIrregolareVaSulPercorsoSemplice) {
    ReteNeurale rete = rete_di_prova({6, 10}, 784, 12);
    rete.layers[0].percettroni[2].pesi.resize(500);
    const Dataset dataset = dataset_misto();
    EXPECT_EQ(campioni_del_motore(rete, dataset), 0u);
    confronta_con_il_semplice(rete, dataset, 2);
}

TEST(Motore, IlLimiteTieneFinitiTuttiIValoriDiUnCampione) {
    struct Caso {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
        double atteso;
    } casi[] = {
        {784, forma_reale, std::ldexp(1.0, 40)},
        {784, {10}, std::ldexp(1.0, 40)},
        // Layers of one perceptron: each multiplies the delta bound by limite / 4, and 598 such
        // steps of 2 (then one more of 3) fit below 2^1000 where 598 steps of 4 don't.
        {784, std::vector<int32_t>(600, 1), 8.0},
        {784, std::vector<int32_t>(2000, 1), 4.0},
        // Layers of 2^20 perceptrons multiply it by at least 2^18 each, whatever the bound.
        {784, std::vector<int32_t>(60, 1 << 20), 0.0},
        {784, {}, 0.0},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(testing::Message() << caso.larghezze.size() << " layer");
        EXPECT_EQ(limite_dei_pesi(caso.ingressi, caso.larghezze), caso.atteso);
    }
}

TEST(Motore, SoloIPercorsiDisponibiliSiPossonoForzare) {
    const std::vector<Istruzioni> disponibili = nuclei_per_insieme.disponibili();
    ASSERT_FALSE(disponibili.empty());
    EXPECT_EQ(disponibili.front(), Istruzioni::base);
    for (Istruzioni istruzioni : {Istruzioni::base, Istruzioni::avx2, Istruzioni::avx512}) {
        const bool atteso =
            std::find(disponibili.begin(), disponibili.end(), istruzioni) != disponibili.end();
        const InsiemeForzato forzato(nuclei_per_insieme, istruzioni);
        EXPECT_EQ(forzato.riuscito(), atteso) << nome_istruzioni(istruzioni);
        if (atteso) {
            EXPECT_EQ(nuclei_per_insieme.in_uso(), istruzioni);
        }
    }
    EXPECT_EQ(nuclei_per_insieme.in_uso(), disponibili.back());
}
