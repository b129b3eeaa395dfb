#include <gtest/gtest.h>

#include <cstring>

#include "aiuti.h"
#include "dataset/dataset.h"

namespace {

std::vector<Immagine> campioni_di_prova(int numero) {
    std::vector<Immagine> campioni;
    for (int n = 0; n < numero; ++n) campioni.push_back(campione_di_prova(static_cast<uint8_t>(n % 10), n));
    return campioni;
}

bool stessi_campioni(const Immagine& a, const Immagine& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Dataset, CampioniCompletiEFileCheFinisconoPrima) {
    const auto campioni = campioni_di_prova(3);
    const auto immagini = file_immagini_idx(campioni);
    const auto label = file_label_idx(campioni);
    struct Caso {
        const char* nome;
        size_t byte_immagini;
        size_t byte_label;
        int32_t attesi;
    };
    const Caso casi[] = {
        {"file interi", immagini.size(), label.size(), 3},
        {"file vuoti", 0, 0, 0},
        {"intestazione delle immagini corta", 15, label.size(), 0},
        {"intestazione delle label corta", immagini.size(), 7, 0},
        {"solo le intestazioni", 16, 8, 0},
        {"ultima immagine parziale", immagini.size() - 1, label.size(), 2},
        {"meno label che immagini", immagini.size(), 8 + 2, 2},
        {"meno immagini che label", 16 + 784, label.size(), 1},
    };
    for (const Caso& caso : casi) {
        CartellaTemporanea cartella;
        scrivi_file(cartella / "immagini", {immagini.begin(), immagini.begin() + caso.byte_immagini});
        scrivi_file(cartella / "label", {label.begin(), label.begin() + caso.byte_label});
        const auto dataset = get_dataset((cartella / "immagini").c_str(), (cartella / "label").c_str());
        ASSERT_TRUE(dataset) << caso.nome;
        ASSERT_EQ(dataset->numero_immagini(), caso.attesi) << caso.nome;
        for (int32_t n = 0; n < caso.attesi; ++n)
            EXPECT_TRUE(stessi_campioni(dataset->immagini[n], campioni[n])) << caso.nome << " " << n;
    }
}

TEST(Dataset, LeIntestazioniNonSonoInterpretateELeLabelRestanoComeSono) {
    auto campioni = campioni_di_prova(2);
    campioni[1].label = 200;
    auto immagini = file_immagini_idx(campioni);
    auto label = file_label_idx(campioni);
    std::memset(immagini.data(), 0xAB, 16);  // wrong magic, counts and sizes
    std::memset(label.data(), 0xCD, 8);
    CartellaTemporanea cartella;
    scrivi_file(cartella / "immagini", immagini);
    scrivi_file(cartella / "label", label);
    const auto dataset = get_dataset((cartella / "immagini").c_str(), (cartella / "label").c_str());
    ASSERT_TRUE(dataset);
    ASSERT_EQ(dataset->numero_immagini(), 2);
    EXPECT_TRUE(stessi_campioni(dataset->immagini[0], campioni[0]));
    EXPECT_EQ(dataset->immagini[1].label, 200);
}

TEST(Dataset, UnFileMancanteEDettoSulloStandardOutput) {
    CartellaTemporanea cartella;
    scrivi_file(cartella / "immagini", file_immagini_idx(campioni_di_prova(1)));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get_dataset((cartella / "manca").c_str(), (cartella / "manca").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Errore nella funzione fopen() nelle immagini\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get_dataset((cartella / "immagini").c_str(), (cartella / "manca").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Errore nella funzione fopen() nelle categorie\n");
}

TEST(Dataset, IlVeroInsiemeDiProvaMnist) {
    const std::string cartella = std::string(CLASSIFICATORE_SORGENTI) + "/mnist/";
    const auto dataset = get_dataset((cartella + "t10k-images.idx3-ubyte").c_str(),
                                     (cartella + "t10k-labels.idx1-ubyte").c_str());
    if (!dataset) GTEST_SKIP() << "mnist/ non installato: scripts/get-mnist";
    ASSERT_EQ(dataset->numero_immagini(), 10000);
    EXPECT_EQ(dataset->immagini[0].label, 7);
    EXPECT_EQ(dataset->immagini[1].label, 2);
    EXPECT_EQ(dataset->immagini[9999].label, 6);
}
