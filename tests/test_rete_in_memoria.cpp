// The network in memory: codifica_rete's bytes are the weight file's, and decodifica_rete takes
// them back with the loader's checks and failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "aiuti.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

// Overwrites a field in the encoded bytes with the value's representation on this machine. memcpy
// is used because the position need not be aligned for T; position plus size must stay within the
// vector, which is not checked.
template <typename T>
void scrivi_in(std::vector<unsigned char>& byte, size_t posizione, T valore) {
    std::memcpy(byte.data() + posizione, &valore, sizeof valore);
}

}  // namespace

// Takes a network with an empty layer, a NaN and a negative zero through memory and through a
// file. The comparison is on bits because NaN differs from itself and -0.0 equals 0.0, so
// comparing doubles would reject the first and miss a change in the second.
TEST(ReteInMemoria, IByteSonoIlFileETornanoGliStessiBit) {
    CartellaTemporanea cartella;
    ReteNeurale rete = rete_di_prova({7, 0, 3}, 5, 31);
    rete.layers[0].percettroni[1].pesi[2] = std::nan("");
    rete.layers[0].percettroni[2].bias = -0.0;
    const std::vector<unsigned char> byte = codifica_rete(rete);
    ASSERT_FALSE(scrivi_rete(cartella / "rete.bin", rete));
    EXPECT_EQ(byte, leggi_file(cartella / "rete.bin"));
    EXPECT_EQ(byte.size(), dimensione_file_pesi(rete));

    const Risultato<ReteNeurale> letta = decodifica_rete(byte);
    ASSERT_TRUE(letta);
    EXPECT_EQ(bit_della_rete(*letta), bit_della_rete(rete));
    EXPECT_EQ(codifica_rete(*letta), byte);
}

// Each faulty sequence is given both to the file loader and to the decoder, which must refuse it
// for the same reason. The cases are no bytes, one byte too few, and each of three counts set to
// -1 and to the largest int32_t.
TEST(ReteInMemoria, ByteRifiutatiComeIlFileConIlSuoMessaggioSenzaPercorso) {
    CartellaTemporanea cartella;
    const auto valido = codifica_rete(rete_di_prova({2, 1}, 3, 2));
    std::vector<std::vector<unsigned char>> casi{{}, {valido.begin(), valido.end() - 1}};
    for (size_t posizione : {0, 4, 8}) {  // the layer count, a perceptron count, a weight count
        // Every position starts again from the valid bytes, so just one count is wrong at a time;
        // the second write replaces the -1, whose copy is already stored.
        auto byte = valido;
        scrivi_in(byte, posizione, int32_t{-1});
        casi.push_back(byte);
        scrivi_in(byte, posizione, std::numeric_limits<int32_t>::max());
        casi.push_back(byte);
    }
    for (size_t i = 0; i < casi.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string percorso = cartella / "rete.bin";
        std::FILE* file = std::fopen(percorso.c_str(), "wb");
        ASSERT_TRUE(file);
        // An empty vector may have a null data pointer, so nothing is written and the file stays
        // at zero bytes.
        if (!casi[i].empty()) {
            ASSERT_EQ(std::fwrite(casi[i].data(), 1, casi[i].size(), file), casi[i].size());
        }
        ASSERT_EQ(std::fclose(file), 0);
        const Risultato<ReteNeurale> dal_file = leggi_rete(percorso);
        const Risultato<ReteNeurale> letta = decodifica_rete(casi[i]);
        ASSERT_FALSE(dal_file);
        ASSERT_FALSE(letta);
        // Not a whole weight file: the library's finding, no errno, the reason in words.
        EXPECT_EQ(letta.errore().cosa, "Errore nella lettura del file");
        EXPECT_EQ(letta.errore().codice, 0);
        EXPECT_EQ(letta.errore().percorso, "");
        EXPECT_EQ(letta.errore().motivo, dal_file.errore().motivo);
        EXPECT_EQ(dal_file.errore().cosa, letta.errore().cosa);
        EXPECT_EQ(dal_file.errore().codice, 0);
    }
}

TEST(ReteInMemoria, IByteDopoLUltimoBiasSonoIgnorati) {
    const ReteNeurale rete = rete_di_prova({2, 1}, 3, 2);
    auto byte = codifica_rete(rete);
    // Three more bytes after a complete network are accepted, unlike the one byte too few above,
    // and leave the result unchanged.
    byte.insert(byte.end(), {1, 2, 3});
    const Risultato<ReteNeurale> letta = decodifica_rete(byte);
    ASSERT_TRUE(letta);
    EXPECT_EQ(bit_della_rete(*letta), bit_della_rete(rete));
}
