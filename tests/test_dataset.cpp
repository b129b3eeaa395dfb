#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <memory>

#include "aiuti.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/programma/dataset.h"
#include "dataset/flussi.h"

using namespace classificatore;

namespace {

std::vector<Immagine> campioni_di_prova(int numero) {
    std::vector<Immagine> campioni;
    for (int n = 0; n < numero; ++n) campioni.push_back(campione_di_prova(static_cast<uint8_t>(n % 10), n));
    return campioni;
}

bool stessi_campioni(const Immagine& a, const Immagine& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A stream of zero bytes that never ends, as a device or a pipe can be. It counts what is read
// and gives out after `limite` bytes only so that a loader that reads for ever fails the test
// instead of hanging it.
struct FlussoSenzaFine {
    size_t letti = 0;
    size_t limite = size_t{64} << 20;

    static ssize_t leggi(void* cookie, char* dove, size_t byte) {
        auto* flusso = static_cast<FlussoSenzaFine*>(cookie);
        byte = std::min(byte, flusso->limite - flusso->letti);
        std::memset(dove, 0, byte);
        flusso->letti += byte;
        return static_cast<ssize_t>(byte);
    }
    std::FILE* apri() { return fopencookie(this, "rb", {leggi, nullptr, nullptr, nullptr}); }
};

// The bytes of a file, then a read that fails with EIO once `buoni` of them have been read.
struct FlussoCheSiGuasta {
    std::vector<unsigned char> byte;
    size_t buoni = 0, letti = 0;

    static ssize_t leggi(void* cookie, char* dove, size_t richiesti) {
        auto* flusso = static_cast<FlussoCheSiGuasta*>(cookie);
        if (flusso->letti == flusso->buoni) {
            errno = EIO;
            return -1;
        }
        const size_t n = std::min(richiesti, flusso->buoni - flusso->letti);
        std::memcpy(dove, flusso->byte.data() + flusso->letti, n);
        flusso->letti += n;
        return static_cast<ssize_t>(n);
    }
    std::FILE* apri() { return fopencookie(this, "rb", {leggi, nullptr, nullptr, nullptr}); }
};

struct ChiudiFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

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

TEST(Dataset, DaFileRegolariIlVettoreEAllocatoUnaVoltaSola) {
    // Grown sample by sample, the vector would hold its old and new copies at once while
    // loading; sized from the files it takes what the samples need and no more.
    const auto campioni = campioni_di_prova(5);
    const auto immagini = file_immagini_idx(campioni);
    const auto label = file_label_idx(campioni);
    CartellaTemporanea cartella;
    scrivi_file(cartella / "immagini", immagini);
    scrivi_file(cartella / "label", {label.begin(), label.end() - 2});  // three labels only
    const auto dataset = get_dataset((cartella / "immagini").c_str(), (cartella / "label").c_str());
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->immagini.size(), 3u);
    EXPECT_EQ(dataset->immagini.capacity(), 3u);
}

TEST(Dataset, LeImmaginiSenzaFineSiFermanoAllUltimaLabel) {
    // Images from an endless stream, three labels: the loader stops at the fourth image.
    FlussoSenzaFine senza_fine;
    std::FILE* immagini = senza_fine.apri();
    const auto campioni = campioni_di_prova(3);
    auto label_byte = file_label_idx(campioni);
    std::FILE* label = fmemopen(label_byte.data(), label_byte.size(), "rb");
    ASSERT_TRUE(immagini && label);
    const auto dataset = leggi_dataset(immagini, label);
    std::fclose(immagini);
    std::fclose(label);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->numero_immagini(), 3);
    EXPECT_LT(senza_fine.letti, size_t{1} << 20) << "il caricamento ha letto le immagini senza label";
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(DatasetMorte, FileTroppoGrandiPerLaMemoriaSonoUnErroreNonUnCrash) {
    // Sparse files that claim a hundred million samples, loaded under an address-space limit
    // far below what they need: the loader says so and returns, it does not abort.
    CartellaTemporanea cartella;
    const off_t campioni = 100'000'000;
    scrivi_file(cartella / "immagini", file_immagini_idx({}));
    scrivi_file(cartella / "label", file_label_idx({}));
    ASSERT_EQ(truncate((cartella / "immagini").c_str(), 16 + 784 * campioni), 0);
    ASSERT_EQ(truncate((cartella / "label").c_str(), 8 + campioni), 0);
    auto carica_con_limite = [&] {
        rlimit limite{};
        limite.rlim_cur = limite.rlim_max = rlim_t{4} << 30;
        setrlimit(RLIMIT_AS, &limite);
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the loader speaks on standard output
        const auto dataset = get_dataset((cartella / "immagini").c_str(), (cartella / "label").c_str());
        std::fflush(stdout);
        std::exit(dataset ? 0 : 1);
    };
    EXPECT_EXIT(carica_con_limite(), testing::ExitedWithCode(1),
                "^Errore nell'allocazione della memoria per il dataset\n$");
}
#endif

TEST(Dataset, UnErroreDiLetturaNonEIlFondoDelFile) {
    // Each file failing at the start, in its header, within the samples, and the images file
    // where it would end (the labels file is not read to its end: the images end first): no
    // dataset, and the message names the file that failed.
    const auto campioni = campioni_di_prova(2);
    struct Caso {
        bool immagini;  // which file fails; the other is whole
        size_t buoni;   // bytes read before the failure
    };
    const Caso casi[] = {{true, 0}, {true, 10}, {true, 16 + 784 + 100}, {true, 16 + 2 * 784},
                         {false, 0}, {false, 5}, {false, 8 + 1}};
    for (const Caso& caso : casi) {
        FlussoCheSiGuasta guasto{caso.immagini ? file_immagini_idx(campioni) : file_label_idx(campioni),
                                 caso.buoni};
        auto intero = caso.immagini ? file_label_idx(campioni) : file_immagini_idx(campioni);
        std::FILE* rotto = guasto.apri();
        std::FILE* sano = fmemopen(intero.data(), intero.size(), "rb");
        ASSERT_TRUE(rotto && sano);
        testing::internal::CaptureStdout();
        const auto dataset = caso.immagini ? leggi_dataset(rotto, sano, size_t{1} << 20, "I", "L")
                                           : leggi_dataset(sano, rotto, size_t{1} << 20, "I", "L");
        const std::string uscita = testing::internal::GetCapturedStdout();
        std::fclose(rotto);
        std::fclose(sano);
        const std::string contesto = std::string(caso.immagini ? "immagini" : "label") + " dopo " +
                                     std::to_string(caso.buoni) + " byte";
        EXPECT_FALSE(dataset) << contesto;
        EXPECT_EQ(uscita, std::string("Errore nella lettura del file ") + (caso.immagini ? "I" : "L") +
                              ": Input/output error\n")
            << contesto;
    }
}

TEST(Dataset, UnaCartellaAlPostoDiUnFileEUnErroreDiLettura) {
    CartellaTemporanea cartella;
    const auto campioni = campioni_di_prova(1);
    scrivi_file(cartella / "immagini", file_immagini_idx(campioni));
    scrivi_file(cartella / "label", file_label_idx(campioni));
    std::filesystem::create_directory(cartella.percorso / "cartella");
    const std::string immagini = cartella / "immagini", label = cartella / "label", dir = cartella / "cartella";
    for (const auto& [percorso_immagini, percorso_label] : {std::pair{dir, label}, std::pair{immagini, dir}}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(get_dataset(percorso_immagini.c_str(), percorso_label.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Errore nella lettura del file " + dir + ": Is a directory\n");
    }
}

TEST(Dataset, DueFlussiSenzaFineSiFermanoAlLimite) {
    FlussoSenzaFine immagini_senza_fine, label_senza_fine;
    std::FILE* immagini = immagini_senza_fine.apri();
    std::FILE* label = label_senza_fine.apri();
    ASSERT_TRUE(immagini && label);
    const size_t limite = size_t{1} << 20;
    testing::internal::CaptureStdout();
    const auto dataset = leggi_dataset(immagini, label, limite);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Errore nell'allocazione della memoria per il dataset\n");
    std::fclose(immagini);
    std::fclose(label);
    EXPECT_FALSE(dataset);
    // Up to the limit and one sample more, give or take a stdio buffer.
    EXPECT_LT(immagini_senza_fine.letti, limite + 2 * 785 + BUFSIZ);
    // Regular files that hold more samples than the limit are refused before they are read.
    CartellaTemporanea cartella;
    const auto campioni = campioni_di_prova(3);
    scrivi_file(cartella / "immagini", file_immagini_idx(campioni));
    scrivi_file(cartella / "label", file_label_idx(campioni));
    File file_immagini(std::fopen((cartella / "immagini").c_str(), "rb"));
    File file_label(std::fopen((cartella / "label").c_str(), "rb"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(leggi_dataset(file_immagini.get(), file_label.get(), 2 * 785));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Errore nell'allocazione della memoria per il dataset\n");
    EXPECT_EQ(std::ftell(file_immagini.get()), 0);
}

TEST(DatasetMorte, IlLimiteSegueIlLimiteDiMemoriaDelProcesso) {
    if (sotto_emulatore())
        GTEST_SKIP() << "saltato sotto emulazione: qemu-user non applica RLIMIT_AS e RLIMIT_DATA, "
                        "che limiterebbero l'emulatore stesso";
    // A quarter of an address-space or data limit, when that is less than the share of physical
    // memory. Nothing is allocated after the limit is set, so this runs under AddressSanitizer too.
    const size_t senza_limite = byte_massimi_dataset();
    EXPECT_GT(senza_limite, size_t{64} << 20);  // any machine that runs this holds MNIST many times
    for (int risorsa : {RLIMIT_AS, RLIMIT_DATA}) {
        EXPECT_EXIT(
            {
                rlimit limite{};
                limite.rlim_cur = limite.rlim_max = rlim_t{1} << 30;
                setrlimit(risorsa, &limite);
                _exit(byte_massimi_dataset() == std::min(senza_limite, size_t{1} << 28) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
