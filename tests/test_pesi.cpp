#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "aiuti.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/weights/file_pesi.h"
#include "classificatore/programma/stampa.h"

using namespace classificatore;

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
        EXPECT_TRUE(errore.starts_with("Errore nella lettura del file: ")) << errore;
        EXPECT_TRUE(errore.ends_with(lunghezza == 0 ? ": il file è vuoto: non è un file di pesi\n"
                                                    : "è troncato, o non è un file di pesi\n"))
            << errore;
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
        EXPECT_TRUE(errore.starts_with("Errore nella lettura del file: il conteggio 2147483647 al byte " +
                                       std::to_string(posizione) + " chiede più byte"))
            << errore;
    }
}

// What is wrong with a file that is not a whole weight file, said by leggi_rete with the path and
// codice 0 (no errno: a finding of its own, not the system's), and by caricaReteNeurale in perror
// form, where a negative count is the program's allocation failure.
TEST(FilePesi, UnFileCheNonEDiPesiDiceCosaNonVaEDove) {
    CartellaTemporanea cartella;
    const auto valido = codifica_rete(rete_di_prova({2, 1}, 3, 2));  // 112 bytes, the last weights at 88
    auto negativo_pesi = valido;
    scrivi_in(negativo_pesi, 8, int32_t{-7});
    const std::string testo = "Questo è un file di testo, non una rete.\n";
    std::vector<unsigned char> idx = {0, 0, 8, 3, 0, 0, 0, 1, 0, 0, 0, 28, 0, 0, 0, 28};
    idx.resize(16 + 784, 0);
    const struct {
        const char* nome;
        std::vector<unsigned char> byte;
        std::string motivo;
        std::string stampato;  // by caricaReteNeurale
    } casi[] = {
        {"testo", {testo.begin(), testo.end()},
         "il conteggio 1936029009 al byte 0 chiede più byte di quanti il file ne abbia dopo (38): è troncato, o "
         "non è un file di pesi",
         ""},
        // An IDX header read as little-endian int32s: 0x03080000 layers.
        {"idx", idx,
         "il conteggio 50855936 al byte 0 chiede più byte di quanti il file ne abbia dopo (796): è troncato, o "
         "non è un file di pesi",
         ""},
        {"layer negativi", {0xff, 0xff, 0xff, 0xff}, "conteggio negativo (-1) al byte 0: non è un file di pesi",
         "Errore nell'allocazione della memoria: Cannot allocate memory\n"},
        {"pesi negativi", negativo_pesi, "conteggio negativo (-7) al byte 8: non è un file di pesi",
         "Errore nell'allocazione della memoria: Cannot allocate memory\n"},
        {"vuoto", {}, "il file è vuoto: non è un file di pesi", ""},
        {"troncato", {valido.begin(), valido.end() - 1},
         "il file finisce al byte 111, prima dei dati che iniziano al byte 88: è troncato, o non è un file di "
         "pesi",
         ""},
        {"due byte", {1, 0}, "il file finisce al byte 2, prima dei dati che iniziano al byte 0: è troncato, o non "
                             "è un file di pesi",
         ""},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const std::string percorso = cartella / caso.nome;
        scrivi_file(percorso, caso.byte);
        const auto letta = leggi_rete(percorso);
        ASSERT_FALSE(letta);
        EXPECT_EQ(letta.errore().cosa, "Errore nella lettura del file");
        EXPECT_EQ(letta.errore().percorso, percorso);
        EXPECT_EQ(letta.errore().codice, 0);
        EXPECT_EQ(letta.errore().motivo, caso.motivo);
        EXPECT_EQ(letta.errore().messaggio(), "Errore nella lettura del file " + percorso + ": " + caso.motivo);
        std::string stampato;
        EXPECT_FALSE(carica(percorso, stampato));
        EXPECT_EQ(stampato, caso.stampato.empty() ? "Errore nella lettura del file: " + caso.motivo + "\n"
                                                  : caso.stampato);
    }
}

TEST(FilePesi, UnFileCheNonCEEDettoSulloStandardError) {
    std::string errore;
    EXPECT_FALSE(carica("/nessuna/cartella/rete.bin", errore));
    EXPECT_EQ(errore, "Errore nell'apertura del file: No such file or directory\n");
}

// A save that fails returns the failure and prints nothing (scrivi_rete), or prints it in perror
// form and returns false (salvaReteNeurale); the network in memory is untouched and saves
// elsewhere afterwards to its own bytes, and what stood at the path is as it was.
TEST(FilePesi, UnSalvataggioFallitoLoDiceELasciaReteEFileComeErano) {
    CartellaTemporanea cartella;
    const ReteNeurale rete = rete_di_prova({3, 2}, 4, 8);
    const auto bit_prima = bit_della_rete(rete);
    std::filesystem::create_directory(cartella / "cartella.bin");
    const struct {
        const char* nome;
        std::string percorso;
        const char* cosa;
        int codice;
    } casi[] = {
        {"una cartella che non c'è", "/nessuna/cartella/rete.bin", "Errore nell'apertura del file", ENOENT},
        {"un disco pieno", "/dev/full", "Errore nella scrittura del file", ENOSPC},
        // Root may open a 0444 file for writing, but no one a directory.
        {"una cartella al posto del file", cartella / "cartella.bin", "Errore nell'apertura del file", EISDIR},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        testing::internal::CaptureStderr();
        const Fallimento fallimento = scrivi_rete(caso.percorso, rete);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(fallimento);
        EXPECT_EQ(fallimento->cosa, caso.cosa);
        EXPECT_EQ(fallimento->percorso, caso.percorso);
        EXPECT_EQ(fallimento->codice, caso.codice);
        EXPECT_EQ(fallimento->motivo, std::strerror(caso.codice));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(salvaReteNeurale(caso.percorso, rete));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(caso.cosa) + ": " + std::strerror(caso.codice) + "\n");
        EXPECT_EQ(bit_della_rete(rete), bit_prima);
    }
    EXPECT_TRUE(std::filesystem::is_directory(cartella / "cartella.bin"));
    EXPECT_TRUE(std::filesystem::is_empty(cartella / "cartella.bin"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(salvaReteNeurale(cartella / "rete.bin", rete));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(leggi_file(cartella / "rete.bin"), codifica_rete(rete));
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
        std::exit(salvaReteNeurale(percorso, grande) ? 0 : 1);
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
        std::exit(!decodifica_rete(byte) && decodifica_rete(byte).errore().codice == 0 ? 0 : 1);
    };
    EXPECT_EXIT(decodifica_con_limite(), testing::ExitedWithCode(0), "");
}
#endif

TEST(Stampa, OgniPesoSuUnaRigaRientrataPerLivello) {
    const ReteNeurale rete{{Layer{{Percettrone{{0.5, -0.25}, 9.0}}}, Layer{}}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stampa_pesi_rete(rete));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nLivello 0\n\tPercettrone 0\n\t\tPeso 0: 0.500000\n\t\tPeso 1: -0.250000\nLivello 1\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stampa_pesi_rete(ReteNeurale{}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

// What can't be written is reported, whether it fails at the first line or once the buffer fills.
TEST(StampaMorte, UnoStandardOutputCheNonSiPuoScrivereELoDice) {
    const ReteNeurale piccola{{Layer{{Percettrone{{0.5}, 0.0}}}}};
    const ReteNeurale grande = rete_di_prova({40, 10}, 30, 4);
    for (const ReteNeurale* rete : {&piccola, &grande}) {
        auto stampa_su_disco_pieno = [&] {
            const int pieno = open("/dev/full", O_WRONLY);
            if (pieno < 0 || dup2(pieno, 1) != 1) std::_Exit(3);
            const bool scritto = stampa_pesi_rete(*rete);
            std::fprintf(stderr, "errno %d\n", errno);
            std::_Exit(scritto ? 0 : 1);
        };
        EXPECT_EXIT(stampa_su_disco_pieno(), testing::ExitedWithCode(1), "^errno " + std::to_string(ENOSPC) + "\n$");
    }
}

TEST(FilePesi, CioCheNonSiPuoLeggereEDettoConLaSuaRagione) {
    CartellaTemporanea cartella;
    struct Caso {
        std::string percorso;
        const char* errore;
    };
    const Caso casi[] = {
        {cartella / "manca.bin", "Errore nell'apertura del file: No such file or directory\n"},
        {cartella.percorso.string(), "Errore nella lettura del file: Is a directory\n"},
        // Endless: refused once it passes the limit of what isn't a regular file.
        {"/dev/zero", "Errore nella lettura del file: File too large\n"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.percorso);
        std::string errore;
        EXPECT_FALSE(carica(caso.percorso, errore));
        EXPECT_EQ(errore, caso.errore);
        // The quiet function gives the same failure as a value, path included, and prints nothing.
        testing::internal::CaptureStderr();
        const Risultato<ReteNeurale> letta = leggi_rete(caso.percorso);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(letta);
        EXPECT_EQ(letta.errore().cosa + ": " + letta.errore().motivo + "\n", caso.errore);
        EXPECT_EQ(letta.errore().motivo, std::strerror(letta.errore().codice));
        EXPECT_EQ(letta.errore().percorso, caso.percorso);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A pipe or a device is read up to its limit into blocks that never move: with room for the limit
// and a little more, an endless one is refused for its size, not for the memory it took (reading
// into one array that doubles would need half as much again).
TEST(FilePesiMorte, UnFlussoSenzaFineSiFermaAlLimiteSenzaOccuparneDiPiu) {
    auto carica_con_limite = [] {
        size_t pagine = 0;
        std::ifstream("/proc/self/statm") >> pagine;
        rlimit limite{};
        limite.rlim_cur = limite.rlim_max =
            pagine * sysconf(_SC_PAGESIZE) + dimensione_massima_file_pesi + (rlim_t{64} << 20);
        setrlimit(RLIMIT_AS, &limite);
        const Risultato<ReteNeurale> letta = leggi_rete("/dev/zero");
        std::fprintf(stderr, "%s\n", letta ? "letta" : letta.errore().messaggio().c_str());
        std::_Exit(0);
    };
    EXPECT_EXIT(carica_con_limite(), testing::ExitedWithCode(0),
                "^Errore nella lettura del file /dev/zero: File too large\n$");
}
#endif

namespace {

// The peak resident memory of this process, in bytes.
size_t picco_di_memoria() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return static_cast<size_t>(uso.ru_maxrss) * 1024;
}

size_t memoria_residente() {
    size_t pagine = 0, residenti = 0;
    std::ifstream("/proc/self/statm") >> pagine >> residenti;
    return residenti * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Loads the file in a child and ends it with 0 when the network it gives passes `verifica` and
// the load raised the peak resident memory by at most `per_byte` times the file's size (not
// checked under AddressSanitizer, whose allocator keeps memory of its own, nor under emulation,
// where the emulator's translated code and tables are resident in the same process).
void carica_in_un_figlio(const std::string& percorso, [[maybe_unused]] double per_byte, const std::function<bool(const ReteNeurale&)>& verifica) {
    const size_t dimensione = std::filesystem::file_size(percorso);
    auto carica_e_misura = [&] {
        const size_t prima = memoria_residente();
        const auto rete = caricaReteNeurale(percorso);
        const double rapporto = static_cast<double>(picco_di_memoria() - std::min(prima, picco_di_memoria())) / dimensione;
        std::fprintf(stderr, "memoria: %.2f volte i %zu byte del file\n", rapporto, dimensione);
        if (!rete || !verifica(*rete)) std::_Exit(2);
#if !defined(__SANITIZE_ADDRESS__)
        if (rapporto > per_byte && !sotto_emulatore()) std::_Exit(3);
#endif
        std::_Exit(0);
    };
    EXPECT_EXIT(carica_e_misura(), testing::ExitedWithCode(0), "memoria: ");
}

}  // namespace

TEST(FilePesiMorte, UnaReteValidaDiOltre1GiBSiCaricaInPocoPiuDelleSueDimensioni) {
    // One perceptron of 2^27 + 1 weights, 1 GiB and 28 bytes; the file is sparse, all zeros but
    // the counts, its last weight and its bias.
    CartellaTemporanea cartella;
    const std::string percorso = cartella / "grande.bin";
    const int32_t pesi = (int32_t{1} << 27) + 1;
    const int32_t conteggi[] = {1, 1, pesi};
    const off_t fine_pesi = 12 + off_t{8} * pesi;
    const double ultimi[] = {1.5, -2.5};
    {
        const int fd = open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, conteggi, sizeof conteggi, 0), static_cast<ssize_t>(sizeof conteggi));
        ASSERT_EQ(pwrite(fd, ultimi, sizeof ultimi, fine_pesi - 8), static_cast<ssize_t>(sizeof ultimi));
        close(fd);
    }
    ASSERT_GT(std::filesystem::file_size(percorso), size_t{1} << 30);
    carica_in_un_figlio(percorso, 1.05, [&](const ReteNeurale& rete) {
        if (rete.numero_layer() != 1 || rete.layers[0].numero_percettroni() != 1) return false;
        const Percettrone& percettrone = rete.layers[0].percettroni[0];
        return percettrone.numero_pesi() == pesi && percettrone.pesi[0] == 0.0 && percettrone.pesi.back() == 1.5 &&
               percettrone.bias == -2.5;
    });
}

TEST(FilePesiMorte, UnaReteDiLayerVuotiOccupaSeiVolteIlSuoFile) {
    // 64 MiB of empty layers: a layer record is 24 bytes, its count 4.
    CartellaTemporanea cartella;
    const std::string percorso = cartella / "vuoti.bin";
    const int32_t layer = (int32_t{1} << 24) - 1;
    std::vector<unsigned char> byte(4 + 4 * size_t{layer}, 0);
    scrivi_in(byte, 0, layer);
    scrivi_file(percorso, byte);
    byte = {};
    carica_in_un_figlio(percorso, 6.05, [&](const ReteNeurale& rete) { return rete.numero_layer() == layer; });
}
