/*
 * Pins down the forward pass and the choice of a class on small inputs whose results can be worked
 * out by hand. The sigmoid tests start from a single perceptron, then check that a table of layers
 * is built from it, each layer reading the row before. The softmax tests rely on the function
 * rewriting its vector in place, so they inspect the vector after the call. Exact comparisons are
 * used where the order of operations fixes every bit, tolerances where float32 rounding enters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "aiuti.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/programma/sigmoidi.h"

using namespace classificatore;

TEST(Sigmoidi, LaSommaPartDaZeroESegueLOrdineDegliIngressi) {
    const Percettrone percettrone{{0.1, 0.2, 0.3}, -0.4};
    const std::vector<double> ingressi = {1.0, 0.5, 0.25, 99.0};  // the last one is not read
    // Floating-point addition is not associative, so the exact comparison holds only if products
    // are added in index order and the bias joins last.
    double s = 0.0;
    s = 0.1 * 1.0 + s;
    s = 0.2 * 0.5 + s;
    s = 0.3 * 0.25 + s;
    EXPECT_EQ(sigmoide(ingressi, percettrone), 1.0 / (1.0 + esponenziale(-(-0.4 + s))));
    // Only the first input, 1.0, is read here: sums of 1e6 and -1e6 must saturate to exactly 1 and
    // 0.
    EXPECT_EQ(sigmoide(ingressi, Percettrone{{1e6}, 0.0}), 1.0);
    EXPECT_EQ(sigmoide(ingressi, Percettrone{{-1e6}, 0.0}), 0.0);
}

TEST(Sigmoidi, PixelNeriEPixelBianchi) {
    const ReteNeurale rete = rete_di_prova({6, 4, 3}, 784, 5);
    Immagine nero{};
    const TabellaLayer A = elabora_sigmoidi(rete, nero);
    ASSERT_EQ(A.size(), 3u);
    // With every pixel 0 the weighted sum vanishes, leaving the sigmoid of the bias alone.
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(A[0][k], 1.0 / (1.0 + esponenziale(-rete.layers[0].percettroni[k].bias)));

    Immagine bianco{};
    std::memset(bianco.pixel, 255, sizeof bianco.pixel);
    // A pixel of 255 enters layer 0 as 1.0.
    const std::vector<double> uni(784, 1.0);
    const TabellaLayer B = elabora_sigmoidi(rete, bianco);
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(B[0][k], sigmoide(uni, rete.layers[0].percettroni[k]));
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(B[1][k], sigmoide(B[0], rete.layers[1].percettroni[k]));
}

TEST(Sigmoidi, DuePassaggiDannoLaStessaTabella) {
    const ReteNeurale rete = rete_di_prova({20, 7, 10}, 784, 8);
    const Immagine campione = campione_di_prova(3, 11);
    EXPECT_EQ(elabora_sigmoidi(rete, campione), elabora_sigmoidi(rete, campione));
}

TEST(Sigmoidi, UnaReteNonPercorribileDaUnaTabellaVuota) {
    ReteNeurale rete = rete_di_prova({3, 2}, 784, 1);
    // Gives this perceptron 4 weights for the 3 outputs of layer 0.
    rete.layers[1].percettroni[0].pesi.push_back(0.0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(elabora_sigmoidi(rete, Immagine{}).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Rete neurale non utilizzabile"), std::string::npos);
    testing::internal::CaptureStderr();
    // One input more than the 784 pixels of an image.
    EXPECT_TRUE(elabora_sigmoidi(rete_di_prova({3}, 785, 1), Immagine{}).empty());
    testing::internal::GetCapturedStderr();
}

TEST(Softmax, ValoriUgualiDiventanoUnDecimoEVinceLIndiceMinore) {
    std::vector<double> valori(10, 0.37);
    EXPECT_EQ(previsione_softmax(valori), 0);
    for (double valore : valori) EXPECT_NEAR(valore, 0.1, 1e-6);
}

TEST(Softmax, DifferenzeSottoLaRisoluzioneDiFloat32DiventanoPareggi) {
    // 0.6 + 1e-9 ranks first in float64, but both values narrow to the same float32.
    std::vector<double> valori = {0.1, 0.6, 0.6 + 1e-9};
    // Checks that the doubles really differ; near 0.6 float32 steps are about 6e-8, so 1e-9 is
    // lost.
    ASSERT_GT(valori[2], valori[1]);
    EXPECT_EQ(previsione_softmax(valori), 1);
    EXPECT_EQ(valori[1], valori[2]);
}

TEST(Softmax, CasiLimite) {
    std::vector<double> uno = {-3.5};
    EXPECT_EQ(previsione_softmax(uno), 0);
    EXPECT_EQ(uno[0], 1.0);

    std::vector<double> vuoto;
    softmax(vuoto);
    EXPECT_EQ(previsione_softmax(vuoto), -1);

    // A NaN poisons the float32 sum, so every value becomes NaN and no index beats index 0.
    std::vector<double> con_nan = {0.2, std::nan(""), 0.9};
    EXPECT_EQ(previsione_softmax(con_nan), 0);
    for (double valore : con_nan) EXPECT_TRUE(std::isnan(valore));

    std::vector<double> valori = {0.2, 0.9, 0.1};
    softmax(valori);
    EXPECT_NEAR(valori[0] + valori[1] + valori[2], 1.0, 1e-6);
    EXPECT_GT(valori[1], valori[0]);
    EXPECT_GT(valori[0], valori[2]);
}

TEST(Previsione, SogliaInclusa) {
    EXPECT_EQ(previsione(0.5), 1);
    // The largest double below 0.5.
    EXPECT_EQ(previsione(std::nextafter(0.5, 0.0)), 0);
    EXPECT_EQ(previsione(1.0), 1);
    // Comparisons with NaN are false, so it falls to class 0.
    EXPECT_EQ(previsione(std::nan("")), 0);
}
