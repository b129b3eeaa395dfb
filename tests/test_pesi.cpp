#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "aiuti.h"
#include "weights/file_pesi.h"
#include "weights/stampa.h"

namespace {

template <typename T>
void scrivi_in(std::vector<unsigned char>& byte, size_t posizione, T valore) {
    std::memcpy(byte.data() + posizione, &valore, sizeof valore);
}

// Reads the file, capturing what goes to standard error.
std::optional<ReteNeurale> carica(const std::string& percorso, std::string& errore) {
    testing::internal::CaptureStderr();
    auto rete = caricaReteNeurale(percorso);
    errore = testing::internal::GetCapturedStderr();
    return rete;
}

}  // namespace

TEST(FilePesi, AndataERitornoDannoGliStessiBit) {
    CartellaTemporanea cartella;
    ReteNeurale rete = rete_di_prova({7, 0, 3}, 5, 31);
    rete.layers[2].percettroni[0].pesi = {};
    rete.layers[0].percettroni[1].pesi[2] = std::nan("");
    rete.layers[0].percettroni[1].pesi[3] = -std::numeric_limits<double>::infinity();
    rete.layers[0].percettroni[2].bias = -0.0;
    salvaReteNeurale(cartella / "rete.bin", rete);
    const auto letta = caricaReteNeurale(cartella / "rete.bin");
    ASSERT_TRUE(letta);
    ASSERT_EQ(letta->numero_layer(), 3);
    for (int l = 0; l < 3; ++l) {
        ASSERT_EQ(letta->layers[l].numero_percettroni(), rete.layers[l].numero_percettroni());
        for (int k = 0; k < rete.layers[l].numero_percettroni(); ++k)
            ASSERT_EQ(letta->layers[l].percettroni[k].numero_pesi(), rete.layers[l].percettroni[k].numero_pesi());
    }
    EXPECT_EQ(bit_della_rete(*letta), bit_della_rete(rete));
    EXPECT_EQ(std::filesystem::directory_iterator(cartella.percorso)->path().filename(), "rete.bin");
}

TEST(FilePesi, FormatoImpaccato) {
    CartellaTemporanea cartella;
    const ReteNeurale rete{{Layer{{Percettrone{{0.5, -0.25}, 2.0}}}}};
    salvaReteNeurale(cartella / "uno.bin", rete);
    std::vector<unsigned char> attesi(36);
    scrivi_in(attesi, 0, int32_t{1});
    scrivi_in(attesi, 4, int32_t{1});
    scrivi_in(attesi, 8, int32_t{2});
    scrivi_in(attesi, 12, 0.5);
    scrivi_in(attesi, 20, -0.25);
    scrivi_in(attesi, 28, 2.0);
    EXPECT_EQ(leggi_file(cartella / "uno.bin"), attesi);

    salvaReteNeurale(cartella / "vuota.bin", ReteNeurale{});
    EXPECT_EQ(leggi_file(cartella / "vuota.bin"), (std::vector<unsigned char>{0, 0, 0, 0}));
    const auto vuota = caricaReteNeurale(cartella / "vuota.bin");
    ASSERT_TRUE(vuota);
    EXPECT_EQ(vuota->numero_layer(), 0);
}

TEST(FilePesi, IByteDopoLUltimoBiasSonoIgnorati) {
    CartellaTemporanea cartella;
    const ReteNeurale rete = rete_di_prova({2, 1}, 3, 2);
    auto byte = codifica_rete(rete);
    byte.insert(byte.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    scrivi_file(cartella / "rete.bin", byte);
    const auto letta = caricaReteNeurale(cartella / "rete.bin");
    ASSERT_TRUE(letta);
    EXPECT_EQ(bit_della_rete(*letta), bit_della_rete(rete));
}

TEST(FilePesi, UnFileTroncatoInQualunquePuntoEUnErroreDiLettura) {
    CartellaTemporanea cartella;
    const auto byte = codifica_rete(rete_di_prova({2, 2}, 3, 2));
    for (size_t lunghezza = 0; lunghezza < byte.size(); ++lunghezza) {
        scrivi_file(cartella / "corto.bin", {byte.begin(), byte.begin() + lunghezza});
        std::string errore;
        EXPECT_FALSE(carica(cartella / "corto.bin", errore)) << lunghezza;
        EXPECT_EQ(errore, "Errore nella lettura del file: No data available\n") << lunghezza;
    }
}

TEST(FilePesi, ConteggiOstili) {
    CartellaTemporanea cartella;
    const auto valido = codifica_rete(rete_di_prova({2, 1}, 3, 2));
    // Offsets of the layer count, a perceptron count and a weight count.
    const size_t posizioni[] = {0, 4, 8};
    for (size_t posizione : posizioni) {
        auto byte = valido;
        scrivi_in(byte, posizione, int32_t{-1});
        scrivi_file(cartella / "ostile.bin", byte);
        std::string errore;
        EXPECT_FALSE(carica(cartella / "ostile.bin", errore));
        EXPECT_EQ(errore, "Errore nell'allocazione della memoria: Cannot allocate memory\n") << posizione;

        // A count the rest of the file can't hold fails before anything is allocated for it.
        scrivi_in(byte, posizione, std::numeric_limits<int32_t>::max());
        scrivi_file(cartella / "ostile.bin", byte);
        EXPECT_FALSE(carica(cartella / "ostile.bin", errore));
        EXPECT_EQ(errore, "Errore nella lettura del file: No data available\n") << posizione;
    }
}

TEST(FilePesi, UnFileCheNonCEEDettoSulloStandardError) {
    std::string errore;
    EXPECT_FALSE(carica("/nessuna/cartella/rete.bin", errore));
    EXPECT_EQ(errore, "Errore nell'apertura del file: No such file or directory\n");
}

TEST(FilePesiMorte, ScrivereInUnaCartellaCheNonCEChiudeIlProgramma) {
    const ReteNeurale rete = rete_di_prova({2}, 3, 2);
    EXPECT_EXIT(salvaReteNeurale("/nessuna/cartella/rete.bin", rete), testing::ExitedWithCode(1),
                "Errore nell'apertura del file: No such file or directory");
}

TEST(FilePesiMorte, UnDiscoPienoChiudeIlProgramma) {
    const ReteNeurale rete = rete_di_prova({2}, 3, 2);
    EXPECT_EXIT(salvaReteNeurale("/dev/full", rete), testing::ExitedWithCode(1),
                "Errore nella scrittura del file: No space left on device");
}

TEST(FilePesiMorte, UnaScritturaFallitaLasciaIntattoIlFileDiPrima) {
    CartellaTemporanea cartella;
    const std::string percorso = cartella / "rete.bin";
    salvaReteNeurale(percorso, rete_di_prova({2}, 3, 2));
    const auto prima = leggi_file(percorso);
    const ReteNeurale grande = rete_di_prova({64}, 784, 3);
    // A file size limit makes the write fail part way, as a full disk would.
    auto salva_con_limite = [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limite{};
        limite.rlim_cur = limite.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limite);
        salvaReteNeurale(percorso, grande);
    };
    EXPECT_EXIT(salva_con_limite(), testing::ExitedWithCode(1),
                "Errore nella scrittura del file: File too large");
    EXPECT_EQ(leggi_file(percorso), prima);
    size_t file = 0;
    for ([[maybe_unused]] const auto& voce : std::filesystem::directory_iterator(cartella.percorso)) ++file;
    EXPECT_EQ(file, 1u);  // no temporary left behind
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(FilePesiMorte, UnConteggioNonAllocaPiuDiQuantoIByteLettiGiustificano) {
    // Twelve million layers claimed and a 48 MB file to hold them, but the first layer is
    // already broken: the layers that were never read must not cost memory (288 MB of empty
    // layers, six times the file), so this fails as a short file even with 128 MB to spare.
    const int32_t layer = 12'000'000;
    std::vector<unsigned char> byte(4 + 4 * size_t{layer}, 0);
    scrivi_in(byte, 0, layer);
    scrivi_in(byte, 4, std::numeric_limits<int32_t>::max());
    auto decodifica_con_limite = [&] {
        size_t pagine = 0;
        std::ifstream("/proc/self/statm") >> pagine;  // the address space in use
        rlimit limite{};
        limite.rlim_cur = limite.rlim_max = pagine * sysconf(_SC_PAGESIZE) + (rlim_t{128} << 20);
        setrlimit(RLIMIT_AS, &limite);
        std::exit(decodifica_rete(byte).errore == ErroreLettura::file_corto ? 0 : 1);
    };
    EXPECT_EXIT(decodifica_con_limite(), testing::ExitedWithCode(0), "");
}
#endif

TEST(Stampa, OgniPesoSuUnaRigaRientrataPerLivello) {
    const ReteNeurale rete{{Layer{{Percettrone{{0.5, -0.25}, 9.0}}}, Layer{}}};
    testing::internal::CaptureStdout();
    stampa_pesi_rete(rete);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nLivello 0\n\tPercettrone 0\n\t\tPeso 0: 0.500000\n\t\tPeso 1: -0.250000\nLivello 1\n");
    testing::internal::CaptureStdout();
    stampa_pesi_rete(ReteNeurale{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}
