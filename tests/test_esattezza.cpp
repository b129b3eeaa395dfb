// Exact tables and a short training run whose every bit is recorded: what must not change when
// the arithmetic is reordered, on any machine and in any build.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/numerica/esponenziale.h"
#include "numerica/vie.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/training/addestramento.h"
#include "motore/scelta_nuclei.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

// pixel / 255.0 for every byte: pixel * (1 / 255.0) differs on 24 of them.
const double pixel_normalizzati[256] = {
    0x0p+0, 0x1.010101010101p-8, 0x1.010101010101p-7, 0x1.8181818181818p-7,
    0x1.010101010101p-6, 0x1.4141414141414p-6, 0x1.8181818181818p-6, 0x1.c1c1c1c1c1c1cp-6,
    0x1.010101010101p-5, 0x1.2121212121212p-5, 0x1.4141414141414p-5, 0x1.6161616161616p-5,
    0x1.8181818181818p-5, 0x1.a1a1a1a1a1a1ap-5, 0x1.c1c1c1c1c1c1cp-5, 0x1.e1e1e1e1e1e1ep-5,
    0x1.010101010101p-4, 0x1.1111111111111p-4, 0x1.2121212121212p-4, 0x1.3131313131313p-4,
    0x1.4141414141414p-4, 0x1.5151515151515p-4, 0x1.6161616161616p-4, 0x1.7171717171717p-4,
    0x1.8181818181818p-4, 0x1.9191919191919p-4, 0x1.a1a1a1a1a1a1ap-4, 0x1.b1b1b1b1b1b1bp-4,
    0x1.c1c1c1c1c1c1cp-4, 0x1.d1d1d1d1d1d1dp-4, 0x1.e1e1e1e1e1e1ep-4, 0x1.f1f1f1f1f1f1fp-4,
    0x1.010101010101p-3, 0x1.0909090909091p-3, 0x1.1111111111111p-3, 0x1.1919191919192p-3,
    0x1.2121212121212p-3, 0x1.2929292929293p-3, 0x1.3131313131313p-3, 0x1.3939393939394p-3,
    0x1.4141414141414p-3, 0x1.4949494949495p-3, 0x1.5151515151515p-3, 0x1.5959595959596p-3,
    0x1.6161616161616p-3, 0x1.6969696969697p-3, 0x1.7171717171717p-3, 0x1.7979797979798p-3,
    0x1.8181818181818p-3, 0x1.8989898989899p-3, 0x1.9191919191919p-3, 0x1.999999999999ap-3,
    0x1.a1a1a1a1a1a1ap-3, 0x1.a9a9a9a9a9a9bp-3, 0x1.b1b1b1b1b1b1bp-3, 0x1.b9b9b9b9b9b9cp-3,
    0x1.c1c1c1c1c1c1cp-3, 0x1.c9c9c9c9c9c9dp-3, 0x1.d1d1d1d1d1d1dp-3, 0x1.d9d9d9d9d9d9ep-3,
    0x1.e1e1e1e1e1e1ep-3, 0x1.e9e9e9e9e9e9fp-3, 0x1.f1f1f1f1f1f1fp-3, 0x1.f9f9f9f9f9fap-3,
    0x1.010101010101p-2, 0x1.050505050505p-2, 0x1.0909090909091p-2, 0x1.0d0d0d0d0d0d1p-2,
    0x1.1111111111111p-2, 0x1.1515151515151p-2, 0x1.1919191919192p-2, 0x1.1d1d1d1d1d1d2p-2,
    0x1.2121212121212p-2, 0x1.2525252525252p-2, 0x1.2929292929293p-2, 0x1.2d2d2d2d2d2d3p-2,
    0x1.3131313131313p-2, 0x1.3535353535353p-2, 0x1.3939393939394p-2, 0x1.3d3d3d3d3d3d4p-2,
    0x1.4141414141414p-2, 0x1.4545454545454p-2, 0x1.4949494949495p-2, 0x1.4d4d4d4d4d4d5p-2,
    0x1.5151515151515p-2, 0x1.5555555555555p-2, 0x1.5959595959596p-2, 0x1.5d5d5d5d5d5d6p-2,
    0x1.6161616161616p-2, 0x1.6565656565656p-2, 0x1.6969696969697p-2, 0x1.6d6d6d6d6d6d7p-2,
    0x1.7171717171717p-2, 0x1.7575757575757p-2, 0x1.7979797979798p-2, 0x1.7d7d7d7d7d7d8p-2,
    0x1.8181818181818p-2, 0x1.8585858585858p-2, 0x1.8989898989899p-2, 0x1.8d8d8d8d8d8d9p-2,
    0x1.9191919191919p-2, 0x1.9595959595959p-2, 0x1.999999999999ap-2, 0x1.9d9d9d9d9d9dap-2,
    0x1.a1a1a1a1a1a1ap-2, 0x1.a5a5a5a5a5a5ap-2, 0x1.a9a9a9a9a9a9bp-2, 0x1.adadadadadadbp-2,
    0x1.b1b1b1b1b1b1bp-2, 0x1.b5b5b5b5b5b5bp-2, 0x1.b9b9b9b9b9b9cp-2, 0x1.bdbdbdbdbdbdcp-2,
    0x1.c1c1c1c1c1c1cp-2, 0x1.c5c5c5c5c5c5cp-2, 0x1.c9c9c9c9c9c9dp-2, 0x1.cdcdcdcdcdcddp-2,
    0x1.d1d1d1d1d1d1dp-2, 0x1.d5d5d5d5d5d5dp-2, 0x1.d9d9d9d9d9d9ep-2, 0x1.ddddddddddddep-2,
    0x1.e1e1e1e1e1e1ep-2, 0x1.e5e5e5e5e5e5ep-2, 0x1.e9e9e9e9e9e9fp-2, 0x1.ededededededfp-2,
    0x1.f1f1f1f1f1f1fp-2, 0x1.f5f5f5f5f5f5fp-2, 0x1.f9f9f9f9f9fap-2, 0x1.fdfdfdfdfdfep-2,
    0x1.010101010101p-1, 0x1.030303030303p-1, 0x1.050505050505p-1, 0x1.070707070707p-1,
    0x1.0909090909091p-1, 0x1.0b0b0b0b0b0b1p-1, 0x1.0d0d0d0d0d0d1p-1, 0x1.0f0f0f0f0f0f1p-1,
    0x1.1111111111111p-1, 0x1.1313131313131p-1, 0x1.1515151515151p-1, 0x1.1717171717171p-1,
    0x1.1919191919192p-1, 0x1.1b1b1b1b1b1b2p-1, 0x1.1d1d1d1d1d1d2p-1, 0x1.1f1f1f1f1f1f2p-1,
    0x1.2121212121212p-1, 0x1.2323232323232p-1, 0x1.2525252525252p-1, 0x1.2727272727272p-1,
    0x1.2929292929293p-1, 0x1.2b2b2b2b2b2b3p-1, 0x1.2d2d2d2d2d2d3p-1, 0x1.2f2f2f2f2f2f3p-1,
    0x1.3131313131313p-1, 0x1.3333333333333p-1, 0x1.3535353535353p-1, 0x1.3737373737373p-1,
    0x1.3939393939394p-1, 0x1.3b3b3b3b3b3b4p-1, 0x1.3d3d3d3d3d3d4p-1, 0x1.3f3f3f3f3f3f4p-1,
    0x1.4141414141414p-1, 0x1.4343434343434p-1, 0x1.4545454545454p-1, 0x1.4747474747474p-1,
    0x1.4949494949495p-1, 0x1.4b4b4b4b4b4b5p-1, 0x1.4d4d4d4d4d4d5p-1, 0x1.4f4f4f4f4f4f5p-1,
    0x1.5151515151515p-1, 0x1.5353535353535p-1, 0x1.5555555555555p-1, 0x1.5757575757575p-1,
    0x1.5959595959596p-1, 0x1.5b5b5b5b5b5b6p-1, 0x1.5d5d5d5d5d5d6p-1, 0x1.5f5f5f5f5f5f6p-1,
    0x1.6161616161616p-1, 0x1.6363636363636p-1, 0x1.6565656565656p-1, 0x1.6767676767676p-1,
    0x1.6969696969697p-1, 0x1.6b6b6b6b6b6b7p-1, 0x1.6d6d6d6d6d6d7p-1, 0x1.6f6f6f6f6f6f7p-1,
    0x1.7171717171717p-1, 0x1.7373737373737p-1, 0x1.7575757575757p-1, 0x1.7777777777777p-1,
    0x1.7979797979798p-1, 0x1.7b7b7b7b7b7b8p-1, 0x1.7d7d7d7d7d7d8p-1, 0x1.7f7f7f7f7f7f8p-1,
    0x1.8181818181818p-1, 0x1.8383838383838p-1, 0x1.8585858585858p-1, 0x1.8787878787878p-1,
    0x1.8989898989899p-1, 0x1.8b8b8b8b8b8b9p-1, 0x1.8d8d8d8d8d8d9p-1, 0x1.8f8f8f8f8f8f9p-1,
    0x1.9191919191919p-1, 0x1.9393939393939p-1, 0x1.9595959595959p-1, 0x1.9797979797979p-1,
    0x1.999999999999ap-1, 0x1.9b9b9b9b9b9bap-1, 0x1.9d9d9d9d9d9dap-1, 0x1.9f9f9f9f9f9fap-1,
    0x1.a1a1a1a1a1a1ap-1, 0x1.a3a3a3a3a3a3ap-1, 0x1.a5a5a5a5a5a5ap-1, 0x1.a7a7a7a7a7a7ap-1,
    0x1.a9a9a9a9a9a9bp-1, 0x1.ababababababbp-1, 0x1.adadadadadadbp-1, 0x1.afafafafafafbp-1,
    0x1.b1b1b1b1b1b1bp-1, 0x1.b3b3b3b3b3b3bp-1, 0x1.b5b5b5b5b5b5bp-1, 0x1.b7b7b7b7b7b7bp-1,
    0x1.b9b9b9b9b9b9cp-1, 0x1.bbbbbbbbbbbbcp-1, 0x1.bdbdbdbdbdbdcp-1, 0x1.bfbfbfbfbfbfcp-1,
    0x1.c1c1c1c1c1c1cp-1, 0x1.c3c3c3c3c3c3cp-1, 0x1.c5c5c5c5c5c5cp-1, 0x1.c7c7c7c7c7c7cp-1,
    0x1.c9c9c9c9c9c9dp-1, 0x1.cbcbcbcbcbcbdp-1, 0x1.cdcdcdcdcdcddp-1, 0x1.cfcfcfcfcfcfdp-1,
    0x1.d1d1d1d1d1d1dp-1, 0x1.d3d3d3d3d3d3dp-1, 0x1.d5d5d5d5d5d5dp-1, 0x1.d7d7d7d7d7d7dp-1,
    0x1.d9d9d9d9d9d9ep-1, 0x1.dbdbdbdbdbdbep-1, 0x1.ddddddddddddep-1, 0x1.dfdfdfdfdfdfep-1,
    0x1.e1e1e1e1e1e1ep-1, 0x1.e3e3e3e3e3e3ep-1, 0x1.e5e5e5e5e5e5ep-1, 0x1.e7e7e7e7e7e7ep-1,
    0x1.e9e9e9e9e9e9fp-1, 0x1.ebebebebebebfp-1, 0x1.ededededededfp-1, 0x1.efefefefefeffp-1,
    0x1.f1f1f1f1f1f1fp-1, 0x1.f3f3f3f3f3f3fp-1, 0x1.f5f5f5f5f5f5fp-1, 0x1.f7f7f7f7f7f7fp-1,
    0x1.f9f9f9f9f9fap-1, 0x1.fbfbfbfbfbfcp-1, 0x1.fdfdfdfdfdfep-1, 0x1p+0,
};

}  // namespace

// The loop counter is an int because a uint8_t would wrap from 255 to 0 and never reach the end
// condition. The comparison allows no tolerance: EXPECT_EQ on two doubles fails on a difference in
// the last bit. For example byte 51 must give 51 / 255 = 0.2, stored in the table as
// 0x1.999999999999ap-3. A failure prints the byte it happened on.
TEST(Esattezza, UnPixelEntraComePixelDiviso255) {
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(ingresso_pixel(static_cast<uint8_t>(byte)), pixel_normalizzati[byte]) << byte;
}

// Values closer than float32 resolves, and near ties around them: the running maximum, the
// differences and the sum in float32, each exponential divided by the sum (not multiplied by its
// reciprocal).
TEST(Esattezza, SoftmaxSuQuasiPareggi) {
    // Each case is a pair: the values given to softmax, then the results expected at the same
    // positions. In the first one 2^-30 and -2^-27 around 0.9 vanish in float32, so the first
    // three results share their bits. In the second, 0.5 + 2^-25 lands on the result of 0.5 +
    // 2^-24, while 0.5 - 2^-26 lands on that of 0.5. Rounding at another step could separate such
    // values or join others.
    const std::vector<std::vector<double>> casi[] = {
        {{0.9, 0.9 + 0x1p-30, 0.9 - 0x1p-27, 0.1},
         {0x1.28de8d2f19769p-2, 0x1.28de8d2f19769p-2, 0x1.28de8d2f19769p-2, 0x1.0ac8b46002e01p-3}},
        {{0.5, 0.5 + 0x1p-24, 0.5 + 0x1p-25, 0.5 - 0x1p-26, 0.25},
         {0x1.ac8f322643228p-3, 0x1.ac8f33d2d2566p-3, 0x1.ac8f33d2d2566p-3, 0x1.ac8f322643228p-3, 0x1.4dc32a0279d75p-3}},
        {{0x1.fffffep-1, 1.0, 0x1.ffffffp-1, 0.0},
         {0x1.300c830ddb9fbp-2, 0x1.300c843de823fp-2, 0x1.300c843de823fp-2, 0x1.bf69d1d950621p-4}},
        {{0.3, 0.3, 0.3 + 0x1p-23, 0.7, 0.7 - 0x1p-22, 0.7 + 0x1p-53, 0.1, 0.1, 0.9, 0.9 - 0x1p-24},
         {0x1.41130480e8ac8p-4, 0x1.41130480e8ac8p-4, 0x1.411306c9f1c01p-4, 0x1.defc8d317d449p-4, 0x1.defc86566209ep-4, 0x1.defc8d317d449p-4, 0x1.06df967288373p-4, 0x1.06df967288373p-4, 0x1.248489c9f8833p-3, 0x1.248488a573f96p-3}},
    };
    for (const auto& caso : casi) {
        // softmax overwrites the vector it receives with the results, so it works on a copy and
        // the table stays constant.
        std::vector<double> valori = caso[0];
        softmax(valori);
        // The loop below indexes both vectors with one counter, so a different length has to stop
        // the test here.
        ASSERT_EQ(valori.size(), caso[1].size());
        // The bits are compared as integers, which is stricter than comparing doubles: 0.0 and
        // -0.0 would count as different. The failure message adds the value in decimal, since the
        // two integers alone are hard to read.
        for (size_t i = 0; i < valori.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(valori[i]), std::bit_cast<uint64_t>(caso[1][i]))
                << "valore " << i << ": " << valori[i];
    }
}

namespace {

// 64-bit FNV-1a: each byte is XORed in before the multiplication, so the order of the bytes counts
// as well as their values. The product wraps modulo 2^64, which is well defined for an unsigned
// type. An empty vector gives the starting constant. Changing either constant or the order of the
// two operations invalidates the recorded hash.
uint64_t fnv1a(const std::vector<unsigned char>& byte) {
    uint64_t hash = 0xcbf29ce484222325;
    // The bytes must be unsigned: a negative signed char would be extended to 64 bits and flip the
    // upper part of the hash.
    for (unsigned char b : byte) hash = (hash ^ b) * 0x100000001b3;
    return hash;
}

// The program's network, drawn after srand(20260101), trained 3 epochs on the first 300 samples
// of the MNIST test set: the accuracy lines and a hash of the weight file it ends with.
struct CorsaRegistrata {
    // What the training printed on standard output, one line per epoch, newlines included.
    std::string righe;
    // fnv1a over the bytes that codifica_rete produces for the trained network, so no file has to
    // be written.
    uint64_t hash_pesi;
};

// Repeats the whole recorded run from nothing: it loads the samples, draws a new network and
// trains it. No state is carried from one call to the next, so the caller can repeat it under
// different kernels and expect equal results.
CorsaRegistrata corsa_di_riferimento() {
    const Dataset primi =
        primi_campioni_mnist(CLASSIFICATORE_SORGENTI "/mnist", 300).value_or(Dataset{});
    // With fewer than 300 samples, or none because loading failed, the result is an empty text and
    // a hash of 0. Neither matches the recorded values, so the test fails instead of accepting a
    // shorter run.
    if (primi.immagini.size() < 300) return {};
    ReteNeurale rete =
        rete_di_prova(larghezze_del_programma(), ingressi_del_programma, 20260101);
    // The capture starts after loading and drawing, so that only what the training prints ends up
    // in the lines compared.
    testing::internal::CaptureStdout();
    fase_di_addestramento(rete, primi, 3);
    // A braced list is evaluated from left to right: the capture is closed first, then the network
    // is encoded and hashed.
    return {testing::internal::GetCapturedStdout(), fnv1a(codifica_rete(rete))};
}

// Adds to the parameterized fixture, which handles the way of the exponential, the condition that
// the MNIST files be there.
class Riferimento : public PerViaEsponenziale {
  protected:
    // The check comes before the base class's SetUp: GTEST_SKIP returns from this function, so
    // without the data the base set-up isn't run and the test body is skipped.
    void SetUp() override {
        if (!std::filesystem::exists(CLASSIFICATORE_SORGENTI "/mnist/t10k-labels.idx1-ubyte"))
            GTEST_SKIP() << "manca mnist/ (scripts/get-mnist)";
        PerViaEsponenziale::SetUp();
    }
};

}  // namespace

// The same lines and weight bits on every way of the exponential and every set of the engine's
// kernels, in every build, under any GLIBC_TUNABLES (scripts/test runs it once more with glibc's
// exp without FMA).
TEST_P(Riferimento, TreEpocheSu300CampioniDannoSempreGliStessiBit) {
    // The test parameter fixes the way of the exponential and this loop goes through the available
    // kernel sets, so every pairing of the two is tried.
    for (Istruzioni istruzioni : nuclei_per_insieme.disponibili()) {
        // The object lives for one turn of the loop, which covers the whole run below. It must
        // stay a named variable: a temporary would be destroyed before the training starts.
        const InsiemeForzato nuclei(nuclei_per_insieme, istruzioni);
        // Without this, a set that couldn't be forced would be reported as passing though other
        // kernels did the work.
        ASSERT_TRUE(nuclei.riuscito());
        const CorsaRegistrata corsa = corsa_di_riferimento();
        // Whole percentages are coarse: over 300 samples one answer is worth a third of a point.
        // They show at a glance how far a run has strayed, while the hash below catches what they
        // can't.
        EXPECT_EQ(corsa.righe, "Risposte corrette: 10%\nRisposte corrette: 10%\n"
                               "Risposte corrette: 21%\n")
            << nome_istruzioni(istruzioni);
        // One differing bit in the encoded weights is enough to change this value, even when the
        // three lines are still equal.
        EXPECT_EQ(corsa.hash_pesi, 0x327f25208b5a0271u) << nome_istruzioni(istruzioni);
    }
}

// Creates one instance of the test for each value of ogni_insieme, with nome_della_via supplying
// the suffix of its name.
INSTANTIATE_TEST_SUITE_P(Esattezza, Riferimento, ogni_insieme, nome_della_via);
