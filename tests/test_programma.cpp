// The built program, run in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "aiuti.h"

using namespace classificatore;

namespace {

// Builds the text the program prints about its network before the dataset is loaded. The total
// counts weights and leaves out biases: 784*256 + 256*230 + 230*204 and so on down to 51*10 gives
// 415185, so a change to one width also changes the last line.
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
    // The cd is needed because the program looks for mnist/ relative to its working directory. The
    // clock library is preloaded ahead of the AddressSanitizer runtime, and a sanitized build
    // would refuse to start in that order without verify_asan_link_order=0.
    return esegui("cd '" + cartella.percorso.string() + "' && LD_PRELOAD=" + libreria_faketime() +
                      " FAKETIME='2026-01-01 00:00:00' TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 " +
                      comando_del_programma(CLASSIFICATORE_BINARIO) + " " + argomenti,
                  uscita);
}

// Creates mnist/ and writes a matching pair of files into it. A test that wants one of them broken
// calls this first and then replaces that file.
void installa_dataset(const CartellaTemporanea& cartella, const std::vector<Immagine>& campioni) {
    std::filesystem::create_directory(cartella.percorso / "mnist");
    scrivi_file(cartella / "mnist/t10k-images.idx3-ubyte", file_immagini_idx(campioni));
    scrivi_file(cartella / "mnist/t10k-labels.idx1-ubyte", file_label_idx(campioni));
}

struct Esecuzione {
    int stato;  // the exit status, or -1 when a signal ended it
    std::string uscita, errori;
};

// Starts the program in the directory, after `prepara` has set up the child's descriptors or
// limits as the case needs. An alarm ends a run that hangs.
pid_t avvia_programma(const CartellaTemporanea& cartella, const std::function<void()>& prepara) {
    // Pending stdio text is written out before the fork, otherwise the child would start with a
    // copy of the parent's buffers.
    std::fflush(nullptr);
    const pid_t figlio = fork();
    if (figlio == 0) {
        // The child leaves with _exit, not exit, so that it never runs the test process's own exit
        // handlers. Status 126 means that the preparation failed and 127, below, that the program
        // could not be started; both differ from the 0 and 1 the tests expect.
        if (chdir(cartella.percorso.c_str()) != 0) _exit(126);
        prepara();
        // A pending alarm survives exec, so it goes on counting in the program itself. Its SIGALRM
        // ends the run, which esegui_programma then reports as -1.
        alarm(60);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        sostituisci_con_il_programma({CLASSIFICATORE_BINARIO});
        _exit(127);
    }
    return figlio;
}

// Runs the program with standard output and error in files of the directory; `prepara` comes
// after they are set up, and may replace them.
Esecuzione esegui_programma(const CartellaTemporanea& cartella,
                            const std::function<void()>& prepara = [] {}) {
    const std::string uscita = cartella / "uscita.txt", errori = cartella / "errori.txt";
    // The lambda runs in the child, on the child's copy of these variables, so capturing by
    // reference is enough. The caller's `prepara` comes last because it may put another descriptor
    // over the one just opened on uscita.txt.
    const pid_t figlio = avvia_programma(cartella, [&] {
        dup2(open(uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(open(errori.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        prepara();
    });
    int stato = 0;
    waitpid(figlio, &stato, 0);
    const auto testo = [](const std::string& percorso) {
        const auto byte = leggi_file(percorso);
        return std::string(byte.begin(), byte.end());
    };
    // WEXITSTATUS has a meaning only when WIFEXITED holds; -1 cannot be confused with an exit
    // status, which lies between 0 and 255. The two files are read after waitpid, when the child
    // has finished writing.
    return {WIFEXITED(stato) ? WEXITSTATUS(stato) : -1, testo(uscita), testo(errori)};
}

// Whether the tool is on the PATH.
bool installato(const std::string& programma) {
    std::string uscita;
    return esegui("command -v " + programma, uscita) == 0;
}

// Gives each test a fresh temporary directory, since gtest builds a new fixture object for every
// test. SetUp also requires the clock library, so without it even the cases that leave the clock
// alone do not run.
class Programma : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(libreria_faketime())) {
            // Under emulation the library may simply not exist for the tests' processor, so the
            // case is skipped; elsewhere its absence is a failure. Either way gtest does not run
            // the test body after SetUp.
            if (sotto_emulatore())
                GTEST_SKIP() << "saltato sotto emulazione: manca " << libreria_faketime()
                             << ", libfaketime per il processore dei test";
            FAIL() << "serve libfaketime (pacchetto Debian faketime) per fermare l'orologio";
        }
    }
    CartellaTemporanea cartella;
};

}  // namespace

// The program needs the C and C++ runtimes and libm (and, in a sanitized build, the sanitizers'),
// nothing of what the library links for itself: zlib, for compressed IDX files, is not loaded.
TEST(ProgrammaSolo, RichiedeSoloIRuntimeELaLibm) {
    std::string uscita;
    if (esegui("readelf --version", uscita) != 0) GTEST_SKIP() << "saltato: manca readelf (binutils)";
    ASSERT_EQ(esegui(std::string("readelf -d ") + CLASSIFICATORE_BINARIO, uscita), 0) << uscita;
    std::istringstream righe(uscita);
    int richieste = 0;
    for (std::string riga; std::getline(righe, riga);) {
        // A dependency appears in readelf's output as a line with "(NEEDED)" and the name in
        // square brackets. From "[libc.so.6]" the substring between the brackets gives
        // "libc.so.6", which the prefix "libc.so" accepts whatever the version.
        const size_t inizio = riga.find("(NEEDED)");
        if (inizio == std::string::npos) continue;
        const size_t da = riga.find('[', inizio), a = riga.find(']', inizio);
        ASSERT_TRUE(da != std::string::npos && a != std::string::npos) << riga;
        const std::string libreria = riga.substr(da + 1, a - da - 1);
        ++richieste;
        const bool concessa = libreria.starts_with("libc.so") || libreria.starts_with("libm.so") ||
                              libreria.starts_with("libstdc++.so") || libreria.starts_with("libgcc_s.so") ||
                              libreria.starts_with("ld-linux") || libreria.starts_with("libasan.so") ||
                              libreria.starts_with("libubsan.so") || libreria.starts_with("libtsan.so");
        EXPECT_TRUE(concessa) << libreria;
    }
    // Without a lower bound, output in which no line was recognized would pass with nothing
    // checked.
    EXPECT_GE(richieste, 1) << uscita;
}

// Two steps in the same directory: first there is no mnist/ at all and the images are named, then
// an empty images file exists and the labels are named. The second message shows that the labels
// file is opened before the empty images file is reported. The words on the command line change
// nothing.
TEST_F(Programma, SenzaMnistStampaLaReteEPoiLErrore) {
    std::string uscita;
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "", uscita), 1);
    EXPECT_EQ(uscita, righe_dei_layer() + "Errore nella funzione fopen() nelle immagini\n");
    std::filesystem::create_directory(cartella.percorso / "mnist");
    scrivi_file(cartella / "mnist/t10k-images.idx3-ubyte", {});
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "--aiuto qualcosa", uscita), 1);
    EXPECT_EQ(uscita, righe_dei_layer() + "Errore nella funzione fopen() nelle categorie\n");
}

// Zero samples is an error with status 1, reported after the network's lines and before a first
// epoch could print its own.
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
    // The initial weights come from a seed taken from the clock, so with the clock stopped the
    // whole output, accuracies included, has to be the same.
    EXPECT_EQ(prima, seconda);
    ASSERT_TRUE(prima.starts_with(righe_dei_layer())) << prima;
    // Three samples of one class are learned long before 50 epochs: training stops there.
    EXPECT_TRUE(prima.ends_with("Risposte corrette: 100%\n")) << prima;
    // "100%" and its newline are 5 characters, so the first occurrence must be the one that ends
    // the output. An earlier perfect epoch would be found first, and would mean that training went
    // on after it.
    EXPECT_EQ(prima.find("100%"), prima.size() - 5);
}

TEST_F(Programma, SenzaUnEpocaPerfettaSiFermaDopo50Epoche) {
    // The same pixels with two labels: no epoch can answer both right.
    installa_dataset(cartella, {campione_di_prova(3, 1), campione_di_prova(4, 1)});
    std::string uscita;
    EXPECT_EQ(esegui_a_orologio_fermo(cartella, "", uscita), 0);
    ASSERT_TRUE(uscita.starts_with(righe_dei_layer())) << uscita;
    size_t righe = 0;
    // The increment moves one character past the match just found, so the next search cannot
    // return it again.
    for (size_t da = 0; (da = uscita.find("Risposte corrette: ", da)) != std::string::npos; ++da)
        ++righe;
    EXPECT_EQ(righe, 50u) << uscita;
}

// In each case standard output fails in a different way, and the program must exit with 1, give
// the system's reason on standard error and leave in uscita.txt just what was written before the
// failure. Label 12 lies outside the network's ten outputs, so no answer can be right.
TEST_F(Programma, UnoStandardOutputCheNonSiPuoScrivereEUnErrore) {
    // Never perfect: without the stop, fifty epochs would each fail to print their line.
    installa_dataset(cartella, {campione_di_prova(12, 1)});
    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        const char* motivo;
        std::string in_uscita;  // what reached uscita.txt
    };
    const Caso casi[] = {
        {"disco pieno", [] { dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); },
         "No space left on device", ""},
        {"descrittore chiuso", [] { close(STDOUT_FILENO); }, "Bad file descriptor", ""},
        {"lettore andato via, SIGPIPE ignorato",
         [] {
             int tubo[2];
             if (pipe(tubo) != 0) _exit(126);
             // With no read end left open, a write to the pipe fails with EPIPE. SIGPIPE must be
             // ignored too, or the signal would end the program before it could report the error.
             close(tubo[0]);
             dup2(tubo[1], STDOUT_FILENO);
             signal(SIGPIPE, SIG_IGN);  // kept across exec
         },
         "Broken pipe", ""},
        {"file che si riempie dopo le righe della rete",
         [] {
             rlimit limite{};
             // The limit is exactly the length of the network's lines, so those fit and the next
             // byte fails with EFBIG. It applies to errori.txt as well, where the one short
             // message stays below it.
             limite.rlim_cur = limite.rlim_max = righe_dei_layer().size();
             setrlimit(RLIMIT_FSIZE, &limite);
             // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process;
             // ignored, it leaves write to return the error.
             signal(SIGXFSZ, SIG_IGN);
         },
         "File too large", righe_dei_layer()},
    };
    for (const Caso& caso : casi) {
        const Esecuzione esecuzione = esegui_programma(cartella, caso.prepara);
        EXPECT_EQ(esecuzione.stato, 1) << caso.nome;
        EXPECT_EQ(esecuzione.uscita, caso.in_uscita) << caso.nome;
        // Once: the training stopped at the first line that could not be written.
        EXPECT_EQ(esecuzione.errori,
                  std::string("Errore nella scrittura dello standard output: ") + caso.motivo + "\n")
            << caso.nome;
    }
}

TEST_F(Programma, LeRigheDellaReteSiVedonoMentreIlCaricamentoAttende) {
    // An images file that is a FIFO with no writer: opening it waits, as in every program.
    std::filesystem::create_directory(cartella.percorso / "mnist");
    ASSERT_EQ(mkfifo((cartella / "mnist/t10k-images.idx3-ubyte").c_str(), 0600), 0);
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    const pid_t figlio = avvia_programma(cartella, [&] {
        dup2(tubo[1], STDOUT_FILENO);
        close(tubo[0]);
    });
    // The parent gives up its write end, so that if the child dies the read below returns 0 and
    // the loop ends instead of waiting for the timeout.
    close(tubo[1]);
    std::string letto;
    pollfd attesa{tubo[0], POLLIN, 0};
    // Eleven newlines are the ten layers and the total. Standard output is a pipe here, which
    // stdio does not flush line by line, so the lines arrive only if the program flushes them
    // before it opens the images. Each wait lasts at most 20 seconds.
    while (std::count(letto.begin(), letto.end(), '\n') < 11 && poll(&attesa, 1, 20'000) == 1) {
        char blocco[4096];
        const ssize_t n = read(tubo[0], blocco, sizeof blocco);
        if (n <= 0) break;
        letto.append(blocco, static_cast<size_t>(n));
    }
    // The child is still waiting to open the FIFO and would not end by itself before its alarm;
    // waitpid then collects it so that no zombie remains.
    kill(figlio, SIGKILL);
    waitpid(figlio, nullptr, 0);
    close(tubo[0]);
    EXPECT_EQ(letto.substr(0, letto.find("Rete neurale da")),
              righe_dei_layer().substr(0, righe_dei_layer().find("Rete neurale da")));
    EXPECT_TRUE(letto.ends_with(" parametri\n")) << letto;
}

TEST_F(Programma, UnErroreDiLetturaNonEIlFondoDelFile) {
    installa_dataset(cartella, {campione_di_prova(5, 1), campione_di_prova(5, 2)});
    // A directory for a file: open succeeds, read fails with EISDIR.
    std::filesystem::remove(cartella.percorso / "mnist/t10k-labels.idx1-ubyte");
    std::filesystem::create_directory(cartella.percorso / "mnist/t10k-labels.idx1-ubyte");
    Esecuzione esecuzione = esegui_programma(cartella);
    EXPECT_EQ(esecuzione.stato, 1);
    EXPECT_TRUE(esecuzione.uscita.ends_with(
        " parametri\nErrore nella lettura del file mnist/t10k-labels.idx1-ubyte: Is a directory\n"))
        << esecuzione.uscita;
}

// Works in two stages: a traced run lists the reads that touch the dataset, then the program is
// run once for each of them with that read made to fail. Every such failure must end with status 1
// and name the file being read, never pass for the end of the file.
TEST_F(Programma, OgniLetturaDelDatasetCheFallisceEUnErrore) {
    if (sotto_emulatore())
        GTEST_SKIP() << "saltato sotto emulazione: strace seguirebbe le letture dell'emulatore, "
                        "che non sono quelle del programma";
    if (!installato("strace")) GTEST_SKIP() << "manca strace (scripts/installa-dipendenze)";
    installa_dataset(cartella, {campione_di_prova(5, 1), campione_di_prova(5, 2)});
    // The reads of the process, in order: those of the dataset's files are the ones to fail.
    const std::string traccia = cartella / "traccia.txt";
    // The -y option prints the path next to each descriptor, which is how the reads of the dataset
    // are told from those of shared libraries and other files.
    const std::string strace = "strace -qq -f -y -e trace=read -o '" + traccia + "' ";
    // LeakSanitizer stops a traced process.
    const std::string sanitizzatori = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
    std::string uscita;
    ASSERT_EQ(esegui("cd '" + cartella.percorso.string() + "' && " + sanitizzatori +
                         strace + comando_del_programma(CLASSIFICATORE_BINARIO) + " >/dev/null",
                     uscita),
              0)
        << uscita;
    std::vector<std::pair<int, std::string>> letture;  // the read's number, its file
    {
        const auto byte = leggi_file(traccia);
        std::istringstream righe(std::string(byte.begin(), byte.end()));
        std::string riga;
        // The number advances on lines that hold a read call and on no others, starting from 1 as
        // strace's when= does. If the images file is first read by the fifth call, the pair (5,
        // images file) is stored.
        for (int numero = 1; std::getline(righe, riga);) {
            if (riga.find("read(") == std::string::npos) continue;
            for (const char* file : {"mnist/t10k-images.idx3-ubyte", "mnist/t10k-labels.idx1-ubyte"})
                if (riga.find(file) != std::string::npos) letture.emplace_back(numero, file);
            ++numero;
        }
    }
    // The images file's data and its end, the labels file's data.
    ASSERT_EQ(letture.size(), 3u);
    for (const auto& [numero, file] : letture) {
        SCOPED_TRACE("lettura " + std::to_string(numero) + " di " + file);
        // Only the read with this number fails, with EIO. The number found in the first run still
        // fits because the program makes the same reads in the same order.
        const std::string iniezione = "strace -qq -f -o /dev/null -e trace=read -e inject=read:error=EIO:when=" +
                                      std::to_string(numero) + " ";
        const int stato = esegui("cd '" + cartella.percorso.string() +
                                     "' && " + sanitizzatori + iniezione +
                                     comando_del_programma(CLASSIFICATORE_BINARIO) + " 2>/dev/null",
                                 uscita);
        EXPECT_EQ(stato, 1);
        EXPECT_TRUE(uscita.ends_with(" parametri\nErrore nella lettura del file " + file +
                                     ": Input/output error\n"))
            << uscita;
    }
}

// Neither file ever ends, so loading goes on until memory runs out. The program must turn the
// failed allocation into its own message and status 1 rather than be ended by the system.
TEST_F(Programma, DueIngressiSenzaFineFinisconoConLErroreDiMemoria) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no address-space "
                    "limit can be set; Dataset.DueFlussiSenzaFineSiFermanoAlLimite shows the limit";
#endif
    std::filesystem::create_directory(cartella.percorso / "mnist");
    std::filesystem::create_symlink("/dev/zero", cartella.percorso / "mnist/t10k-images.idx3-ubyte");
    std::filesystem::create_symlink("/dev/zero", cartella.percorso / "mnist/t10k-labels.idx1-ubyte");
    const Esecuzione esecuzione = esegui_programma(cartella, [] {
        rlimit limite{};
        // 1 << 30 bytes is 1 GiB of address space for the whole process. The shift is done in
        // rlim_t, and soft and hard limit are set to the same value.
        limite.rlim_cur = limite.rlim_max = rlim_t{1} << 30;
        setrlimit(RLIMIT_AS, &limite);
    });
    EXPECT_EQ(esecuzione.stato, 1);
    EXPECT_EQ(esecuzione.uscita, righe_dei_layer() + "Errore nell'allocazione della memoria per il dataset\n");
}
