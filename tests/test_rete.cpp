/*
 * Checks how networks are built: their widths and printed lines, the random values of weights and
 * biases, the seed, and the test that tells whether a network can be walked. The values come from
 * std::rand, whose state belongs to the whole process, so a case that predicts them sets the seed
 * itself just before drawing. Printed text is caught with gtest's capture and compared whole. The
 * last case runs a helper program under a stopped clock and compares the weight file it leaves
 * with a network built here from the matching seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "aiuti.h"
#include "classificatore/network/forma.h"
#include "classificatore/network/rete.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/programma/forma.h"
#include "classificatore/programma/rete.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

// The arguments are 784 inputs, 10 layers, a base width of 256 and 10 outputs. The widths before
// the last agree with 256 * (10 - l) / 10 cut to a whole number: layer 1 has 230 from 230.4 and
// layer 8 has 51 from 51.2. The last is the number of outputs.
TEST(Rete, LaReteDelProgrammaHaLeLarghezzeEIlConteggioDeiPesiAttesi) {
    testing::internal::CaptureStdout();
    const ReteNeurale rete = inizializza_rete_neurale(784, 10, 256, 10);
    const std::string uscita = testing::internal::GetCapturedStdout();

    const int32_t larghezze[] = {256, 230, 204, 179, 153, 128, 102, 76, 51, 10};
    std::string attesa;
    for (int l = 0; l < 10; ++l)
        attesa += "Layer " + std::to_string(l) + " -> percettroni: " + std::to_string(larghezze[l]) + "\n";
    attesa += "Rete neurale da 415185 parametri\n";
    EXPECT_EQ(uscita, attesa);

    ASSERT_EQ(rete.numero_layer(), 10);
    // Holds the width of the previous layer, which is the number of weights each perceptron must
    // have; the first layer takes the 784 pixels.
    int32_t ingressi = 784;
    for (int l = 0; l < 10; ++l) {
        ASSERT_EQ(rete.layers[l].numero_percettroni(), larghezze[l]);
        for (const Percettrone& percettrone : rete.layers[l].percettroni)
            ASSERT_EQ(percettrone.numero_pesi(), ingressi);
        ingressi = larghezze[l];
    }
    EXPECT_FALSE(difetto_di_forma(rete));
}

TEST(Rete, UnSoloLayerEIlLayerDUscitaEIlConteggioIgnoraIBias) {
    testing::internal::CaptureStdout();
    // The only layer is also the output layer, so the base width of 256 plays no part. Three
    // perceptrons with two weights each print 6 parameters; with the biases it would be 9.
    const ReteNeurale rete = inizializza_rete_neurale(2, 1, 256, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Layer 0 -> percettroni: 3\nRete neurale da 6 parametri\n");
    ASSERT_EQ(rete.numero_layer(), 1);
    ASSERT_EQ(rete.layers[0].numero_percettroni(), 3);
    EXPECT_EQ(rete.layers[0].percettroni[0].numero_pesi(), 2);
}

TEST(Rete, IValoriCasualiSonoI101PassiDa0_02TraMeno1E1) {
    std::set<double> ammessi;
    // The set is searched for exact doubles, so the values are computed with the same operations
    // in the same order as the draws: 0 gives -1, 50 gives 0, 100 gives 1. An equivalent formula
    // could round differently and miss.
    for (int v = 0; v <= 100; ++v) ammessi.insert(v * 0.01 * 2.0 - 1.0);
    std::srand(12345);
    std::set<double> visti;
    // About 198 draws for each of the 101 values, so that all of them can be expected to appear.
    for (int i = 0; i < 20000; ++i) {
        const double valore = randomico();
        ASSERT_TRUE(ammessi.count(valore)) << valore;
        visti.insert(valore);
    }
    EXPECT_EQ(visti.size(), 101u);
    EXPECT_TRUE(visti.count(-1.0));
    EXPECT_TRUE(visti.count(1.0));
}

TEST(Rete, IPesiSonoEstrattiPrimaDelBias) {
    std::srand(99);
    std::vector<double> attesi;
    // Four draws for three weights and a bias: the first three must become the weights and the
    // fourth the bias. Any other order would change every network built from a given seed.
    for (int i = 0; i < 4; ++i) attesi.push_back((std::rand() % 101) * 0.01 * 2.0 - 1.0);
    std::srand(99);
    const Percettrone percettrone = inizializza_percettrone(3);
    EXPECT_EQ(percettrone.pesi, std::vector<double>(attesi.begin(), attesi.begin() + 3));
    EXPECT_EQ(percettrone.bias, attesi[3]);
}

TEST(Rete, LaStessaSementeDaGliStessiPesi) {
    EXPECT_EQ(bit_della_rete(rete_di_prova({5, 3}, 7, 42)), bit_della_rete(rete_di_prova({5, 3}, 7, 42)));
    // One step in the seed is enough to give other weights, so the equality above is not a matter
    // of constant values.
    EXPECT_NE(bit_della_rete(rete_di_prova({5, 3}, 7, 42)), bit_della_rete(rete_di_prova({5, 3}, 7, 43)));
}

TEST(Forma, RiconosceLeRetiCheNonSiPossonoPercorrere) {
    struct Caso {
        const char* nome;
        ReteNeurale rete;
        bool percorribile;
    };
    ReteNeurale troppi_pixel = rete_di_prova({3, 2}, 785, 1);
    ReteNeurale larghezze_discordi = rete_di_prova({3, 2}, 10, 1);
    // Layer 0 has 3 perceptrons, so those of layer 1 need 3 weights; this one is left with 2, as
    // the message checked below says.
    larghezze_discordi.layers[1].percettroni[1].pesi.pop_back();
    ReteNeurale layer_vuoto = rete_di_prova({0, 2}, 10, 1);
    Caso casi[] = {
        {"nessun layer", ReteNeurale{}, false},
        {"un layer", rete_di_prova({10}, 784, 1), true},
        {"meno pixel di 784", rete_di_prova({4, 3}, 5, 1), true},
        {"piu' pesi dei pixel", troppi_pixel, false},
        {"larghezze discordi", larghezze_discordi, false},
        {"layer senza percettroni", layer_vuoto, true},
        {"uscita senza percettroni", rete_di_prova({3, 0}, 10, 1), true},
    };
    for (const Caso& caso : casi) EXPECT_EQ(!difetto_di_forma(caso.rete), caso.percorribile) << caso.nome;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(rete_percorribile(larghezze_discordi));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Rete neurale non utilizzabile: il percettrone 1 del layer 1 ha 2 pesi invece di 3\n");
}

// The clock's version runs in a child with the clock frozen at each time; its network must be the
// one the seeded version builds from that time in seconds, truncated to 32 bits as srand takes it.
TEST(Rete, IlSemeSceltoDaLaReteCheLOrologioFermoDarebbe) {
    const std::string faketime = libreria_faketime();
    if (!std::filesystem::exists(faketime)) {
        if (sotto_emulatore())
            GTEST_SKIP() << "saltato sotto emulazione: manca " << faketime
                         << ", libfaketime per il processore dei test";
        FAIL() << "serve libfaketime (pacchetto Debian faketime) per fermare l'orologio";
    }
    // srand takes 32 bits, so the second time wraps: 4423352767 - 4294967296 = 128385471. It shows
    // that a clock past that range still leads to a known seed.
    const struct {
        const char* ora;
        uint32_t seme;
    } casi[] = {
        {"2026-01-01 00:00:00", 1767225600u},
        {"2110-03-04 05:06:07", 128385471u},  // 4423352767 s, past 2^32
    };
    CartellaTemporanea cartella;
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.ora);
        std::string uscita;
        ASSERT_EQ(esegui("LD_PRELOAD=" + faketime + " FAKETIME='" + caso.ora +
                             "' TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 " +
                             comando_del_programma(CLASSIFICATORE_RETE_DALL_OROLOGIO) + " " +
                             cartella / "rete.bin",
                         uscita),
                  0)
            << uscita;
        const auto dall_orologio = caricaReteNeurale(cartella / "rete.bin");
        ASSERT_TRUE(dall_orologio);

        testing::internal::CaptureStdout();
        const ReteNeurale dal_seme = inizializza_rete_neurale_con_seme(
            ingressi_del_programma, layer_del_programma, larghezza_base_del_programma,
            uscite_del_programma, caso.seme);
        // The helper's output is exactly the text of the seeded version, so it may print nothing
        // of its own.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), uscita);
        EXPECT_EQ(bit_della_rete(dal_seme), bit_della_rete(*dall_orologio));
        // And both are std::srand(seed) followed by the layers' draws.
        EXPECT_EQ(bit_della_rete(dal_seme),
                  bit_della_rete(rete_di_prova(larghezze_del_programma(), ingressi_del_programma,
                                               caso.seme)));
    }
}
