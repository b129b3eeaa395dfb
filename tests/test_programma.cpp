// The built program, run in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "aiuti.h"

namespace {

const char* const libreria_faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string righe_dei_layer() {
    const int larghezze[] = {256, 230, 204, 179, 153, 128, 102, 76, 51, 10};
    std::string righe;
    for (int l = 0; l < 10; ++l)
        righe += "Layer " + std::to_string(l) + " -> percettroni: " + std::to_string(larghezze[l]) + "\n";
    return righe + "Rete neurale da 415185 parametri\n";
}

// Runs the program in the directory with the clock frozen, so that the seed is fixed.
int esegui_a_orologio_fermo(const CartellaTemporanea& cartella, const std::string& argomenti,
                            std::string& uscita) {
    return esegui("cd '" + cartella.percorso.string() + "' && LD_PRELOAD=" + libreria_faketime +
                      " FAKETIME='2026-01-01 00:00:00' TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 " +
                      CLASSIFICATORE_BINARIO + " " + argomenti,
                  uscita);
}

void installa_dataset(const CartellaTemporanea& cartella, const std::vector<Immagine>& campioni) {
    std::filesystem::create_directory(cartella.percorso / "mnist");
    scrivi_file(cartella / "mnist/t10k-images.idx3-ubyte", file_immagini_idx(campioni));
    scrivi_file(cartella / "mnist/t10k-labels.idx1-ubyte", file_label_idx(campioni));
}

class Programma : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(libreria_faketime))
            FAIL() << "serve libfaketime (pacchetto Debian faketime) per fermare l'orologio";
    }
    CartellaTemporanea cartella;
};

}  // namespace

TEST_F(Programma, SenzaMnistStampaLaReteEPoiLErrore) {
    std::string uscita;
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "", uscita), 1);
    EXPECT_EQ(uscita, righe_dei_layer() + "Errore nella funzione fopen() nelle immagini\n");
    std::filesystem::create_directory(cartella.percorso / "mnist");
    scrivi_file(cartella / "mnist/t10k-images.idx3-ubyte", {});
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "--aiuto qualcosa", uscita), 1);
    EXPECT_EQ(uscita, righe_dei_layer() + "Errore nella funzione fopen() nelle categorie\n");
}

TEST_F(Programma, UnDatasetSenzaImmaginiNonVieneAddestrato) {
    installa_dataset(cartella, {});
    std::string uscita;
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "", uscita), 1);
    EXPECT_EQ(uscita, righe_dei_layer() + "Il dataset non contiene immagini\n");
}

TEST_F(Programma, AOrologioFermoDueEsecuzioniStampanoLeStesseRighe) {
    installa_dataset(cartella, {campione_di_prova(5, 1), campione_di_prova(5, 2), campione_di_prova(5, 3)});
    std::string prima, seconda;
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "", prima), 0);
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "argomenti ignorati", seconda), 0);
    EXPECT_EQ(prima, seconda);
    ASSERT_TRUE(prima.starts_with(righe_dei_layer())) << prima;
    // Three samples of one class are learned long before 50 epochs: training stops there.
    EXPECT_TRUE(prima.ends_with("Risposte corrette: 100%\n")) << prima;
    EXPECT_EQ(prima.find("100%"), prima.size() - 5);
}

TEST_F(Programma, SenzaUnEpocaPerfettaSiFermaDopo50Epoche) {
    // The same pixels with two labels: no epoch can answer both right.
    installa_dataset(cartella, {campione_di_prova(3, 1), campione_di_prova(4, 1)});
    std::string uscita;
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "", uscita), 0);
    ASSERT_TRUE(uscita.starts_with(righe_dei_layer())) << uscita;
    size_t righe = 0;
    for (size_t da = 0; (da = uscita.find("Risposte corrette: ", da)) != std::string::npos; ++da)
        ++righe;
    EXPECT_EQ(righe, 50u) << uscita;
}
