// The built reti, run in a temporary directory on the first 300 MNIST test samples and checked
// against the library called in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "aiuti.h"
#include "classificatore/dataset/cifra.h"
#include "classificatore/dataset/idx.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/weights/file_pesi.h"
#include "classificatore/programma/stampa.h"

using namespace classificatore;

namespace {

// Enough samples for short trainings and for the expected counts, such as "/300", written out in
// the tests; changing it means changing those too.
constexpr size_t campioni_delle_prove = 300;

struct Esecuzione {
    int stato;  // the exit status, or -1 when a signal ended it
    std::string uscita, errori;
};

// Reads the whole file as bytes, without translating line ends, so that output can be compared
// exactly.
std::string testo_di(const std::string& percorso) {
    const auto byte = leggi_file(percorso);
    return std::string(byte.begin(), byte.end());
}

// Starts reti with these arguments in the directory, standard output and error into files of
// it (standard output where `uscita` says, when it is given; standard error on the descriptor
// `errori`, when it is given). SIGINT and SIGALRM at their
// default and unblocked, whatever this process has; an alarm ends a run that hangs.
pid_t avvia_reti(const CartellaTemporanea& cartella, const std::vector<std::string>& argomenti,
                 const std::string& uscita = "", int errori = -1) {
    // The child must not inherit text still waiting in the parent's stdio buffers.
    std::fflush(nullptr);
    const pid_t figlio = fork();
    if (figlio == 0) {
        if (chdir(cartella.percorso.c_str()) != 0) _exit(126);
        // A relative path here is opened after the chdir, so it falls inside the test's directory.
        // Without a path, standard output goes to uscita.txt, emptied at each run.
        const std::string verso = uscita.empty() ? cartella / "uscita.txt" : uscita;
        dup2(open(verso.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(errori >= 0 ? errori : open((cartella / "errori.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
             STDERR_FILENO);
        // A signal ignored or blocked in this process would stay so across exec. The Ctrl-C test
        // needs SIGINT to arrive, and the alarm ends a hung run only if SIGALRM keeps its default
        // action.
        segnale_predefinito(SIGINT);
        segnale_predefinito(SIGALRM);
        alarm(120);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        std::vector<std::string> comando = {CLASSIFICATORE_RETI};
        comando.insert(comando.end(), argomenti.begin(), argomenti.end());
        sostituisci_con_il_programma(comando);
        _exit(127);
    }
    return figlio;
}

// Runs reti to its end and collects status and output. When standard output was sent elsewhere it
// is not read back: that place can be /dev/full, which returns zeros without end. The files are
// overwritten by the next run, so the text is copied out here.
Esecuzione reti(const CartellaTemporanea& cartella, const std::vector<std::string>& argomenti,
                const std::string& uscita = "") {
    Figlio figlio{avvia_reti(cartella, argomenti, uscita)};
    const int stato = figlio.aspetta();
    return {stato, uscita.empty() ? testo_di(cartella / "uscita.txt") : "", testo_di(cartella / "errori.txt")};
}

// Splits a value into four bytes, the most significant first, as IDX headers want. 300 is 0x12C
// and gives 0, 0, 1, 44.
std::vector<unsigned char> intero_be(uint32_t valore) {
    return {static_cast<unsigned char>(valore >> 24), static_cast<unsigned char>(valore >> 16),
            static_cast<unsigned char>(valore >> 8), static_cast<unsigned char>(valore)};
}

// An IDX pair of these samples in the directory, under MNIST's published training names.
void scrivi_idx(const CartellaTemporanea& cartella, const std::vector<Immagine>& campioni,
                const std::string& immagini = "train-images-idx3-ubyte",
                const std::string& etichette = "train-labels-idx1-ubyte") {
    // The header's third byte, 8, says that the elements are unsigned bytes and the fourth gives
    // the number of dimensions: three for the images (count, rows, columns), one for the labels.
    std::vector<unsigned char> pixel = {0, 0, 8, 3}, label = {0, 0, 8, 1};
    for (uint32_t dimensione : {static_cast<uint32_t>(campioni.size()), 28u, 28u}) {
        const auto byte = intero_be(dimensione);
        pixel.insert(pixel.end(), byte.begin(), byte.end());
    }
    const auto numero = intero_be(static_cast<uint32_t>(campioni.size()));
    label.insert(label.end(), numero.begin(), numero.end());
    for (const Immagine& campione : campioni) {
        pixel.insert(pixel.end(), std::begin(campione.pixel), std::end(campione.pixel));
        label.push_back(campione.label);
    }
    scrivi_file(cartella / immagini, pixel);
    scrivi_file(cartella / etichette, label);
}

// Gives each test its own directory with 300 real samples as an IDX pair, the same samples in
// memory, and a way to train the library on them. The tests then compare what the program wrote
// with what the library computes from equal input.
class Reti : public testing::Test {
  protected:
    void SetUp() override {
        auto mnist = primi_campioni_mnist(std::string(CLASSIFICATORE_SORGENTI) + "/mnist", campioni_delle_prove);
        if (!mnist || mnist->immagini.size() < campioni_delle_prove)
            GTEST_SKIP() << "mnist/ non installato: scripts/get-mnist";
        // The samples move into the fixture before `tutti` is built from them, so `tutti` refers
        // to the vector that lives as long as the test. With fewer than 300 samples available the
        // test has already been skipped.
        campioni = std::move(mnist->immagini);
        scrivi_idx(cartella, campioni);
        tutti = campioni_di(std::span<const Immagine>(campioni));
    }

    // The library's network of this seed and shape after `epoche` epochs on the samples.
    ReteNeurale addestrata(uint32_t seme, const std::vector<int32_t>& larghezze, double tasso, int epoche,
                           const Campioni& su) {
        // Starts from the seed and carries one training state through all the epochs. The checks
        // are EXPECT because ASSERT returns without a value, which does not compile in a function
        // that returns a network.
        auto rete = crea_rete(784, larghezze, seme);
        EXPECT_TRUE(rete);
        StatoAddestramento stato;
        for (int e = 0; e < epoche; ++e) EXPECT_TRUE(epoca_di_addestramento(*rete, su, tasso, stato));
        return std::move(*rete);
    }

    CartellaTemporanea cartella;
    std::vector<Immagine> campioni;
    Campioni tutti;
};

// The n-th line that starts with `inizio`, or "".
std::string riga(const std::string& testo, const std::string& inizio, int n = 0) {
    // The counter goes down only on lines that match, since && evaluates its right side after the
    // left holds: with n = 1 the first match is passed over and the second returned. A matching
    // line that is itself empty cannot be told from no match.
    std::istringstream righe(testo);
    for (std::string una; std::getline(righe, una);)
        if (una.rfind(inizio, 0) == 0 && n-- == 0) return una;
    return "";
}

// Asks for the matches one after another until "" comes back. With an empty prefix it counts lines
// of any kind up to the first blank one, which is how the CSV rows are counted.
int conta_righe(const std::string& testo, const std::string& inizio) {
    int numero = 0;
    while (!riga(testo, inizio, numero).empty()) ++numero;
    return numero;
}

}  // namespace

// Runs many wrong command lines and expects the same from each: status 2, nothing on standard
// output, and a message that contains the word at fault. Status 2 keeps misuse apart from failures
// during the work, which give 1.
TEST_F(Reti, UnErroreDUsoEsceCon2SenzaLeggereNeScrivere) {
    // An existing --salva file keeps its bytes, no --csv file appears, standard output stays
    // empty, and standard error says what is wrong with a line of usage.
    const std::vector<unsigned char> vecchio = {1, 2, 3, 4};
    scrivi_file(cartella / "rete.bin", vecchio);
    // These words go after the case's own. For a case that ends in "--epoche" the next word is
    // therefore "--dati", an option and not a value.
    const std::vector<std::string> base = {"--dati", ".", "--salva", "rete.bin", "--csv", "righe.csv"};
    // The numeric cases sit on the edges of the types: 2147483648 is one more than the largest
    // int32_t, 4294967296 one more than the largest uint32_t. Others are numbers only in part,
    // such as "0.1x", or are read as numbers but have no use, such as nan and inf.
    struct Caso {
        std::vector<std::string> argomenti;
        bool con_base;  // addestra's data, --salva and --csv added
        const char* detto;
    } casi[] = {
        {{}, false, "manca il comando"},
        {{"addestrare"}, false, "addestrare"},
        {{"addestra", "--epoche", "abc"}, true, "--epoche"},
        {{"addestra", "--epoche", "0"}, true, "--epoche"},
        {{"addestra", "--epoche", "-3"}, true, "--epoche"},
        {{"addestra", "--epoche", "2147483648"}, true, "--epoche"},
        {{"addestra", "--epoche"}, true, "--epoche"},
        {{"addestra", "--tasso", "abc"}, true, "--tasso"},
        {{"addestra", "--tasso", "0"}, true, "--tasso"},
        {{"addestra", "--tasso", "-0.1"}, true, "--tasso"},
        {{"addestra", "--tasso", "nan"}, true, "--tasso"},
        {{"addestra", "--tasso", "inf"}, true, "--tasso"},
        {{"addestra", "--tasso", "0.1x"}, true, "--tasso"},
        {{"addestra", "--larghezze", ""}, true, "--larghezze"},
        {{"addestra", "--larghezze", "32,,10"}, true, "--larghezze"},
        {{"addestra", "--larghezze", "0,10"}, true, "--larghezze"},
        {{"addestra", "--larghezze", "32,10,"}, true, "--larghezze"},
        {{"addestra", "--larghezze", "+32,10"}, true, "--larghezze"},
        {{"addestra", "--seme", "-1"}, true, "--seme"},
        {{"addestra", "--seme", "4294967296"}, true, "--seme"},
        {{"addestra", "--seme", "sette"}, true, "--seme"},
        {{"addestra", "--prova", "0"}, true, "--prova"},
        {{"addestra", "--prova", "1.5"}, true, "--prova"},
        {{"addestra", "--fili", "0"}, true, "--fili"},
        {{"addestra", "--fili", "tanti"}, true, "--fili"},
        {{"addestra", "--riprendi", "rete.bin", "--seme", "3"}, true, "--riprendi"},
        {{"addestra", "--riprendi", "rete.bin", "--larghezze", "32,10"}, true, "--riprendi"},
        {{"addestra", "--prova", "10", "--prova-immagini", "a", "--prova-etichette", "b"}, true, "--prova"},
        {{"addestra", "--prova-immagini", "a"}, true, "--prova-etichette"},
        {{"addestra", "--immagini", "a"}, true, "--etichette"},
        {{"addestra", "--non-esiste"}, true, "--non-esiste"},
        {{"addestra", "--salva", "rete.bin", "--csv", "righe.csv"}, false, "mancano i dati"},
        {{"addestra", "--ogni-epoca", "--dati", "."}, false, "--salva"},
        {{"addestra", "--dati", ".", "--immagini", "a", "--etichette", "b", "--salva", "rete.bin"}, false,
         "--dati"},
        {{"addestra", "--dati", ".", "--salva"}, false, "--salva"},
        {{"valuta", "--dati", "."}, false, "FILE"},
        {{"valuta", "rete.bin"}, false, "mancano i dati"},
        {{"valuta", "rete.bin", "--dati", ".", "--da", "-1"}, false, "--da"},
        {{"valuta", "rete.bin", "--dati", ".", "--quanti", "0"}, false, "--quanti"},
        {{"valuta", "rete.bin", "--dati", ".", "--fili", "0"}, false, "--fili"},
        {{"classifica", "rete.bin"}, false, "mancano le immagini"},
        {{"classifica", "rete.bin", "--etichette", "b"}, false, "--immagini"},
        {{"classifica", "rete.bin", "x.png", "--immagini", "a", "--etichette", "b"}, false, "--immagini"},
        {{"classifica", "rete.bin", "x.png", "--immagini", "a"}, false, "--immagini"},
        {{"classifica", "rete.bin", "--mostra", "--immagini", "a", "--etichette", "b"}, false, "--mostra"},
        {{"mostra"}, false, "FILE"},
        {{"mostra", "rete.bin", "altro.bin"}, false, "altro.bin"},
    };
    for (const Caso& caso : casi) {
        std::vector<std::string> argomenti = caso.argomenti;
        if (caso.con_base) argomenti.insert(argomenti.end(), base.begin(), base.end());
        std::string come;
        for (const auto& a : argomenti) come += " '" + a + "'";
        const Esecuzione esecuzione = reti(cartella, argomenti);
        EXPECT_EQ(esecuzione.stato, 2) << come << "\n" << esecuzione.errori;
        EXPECT_EQ(esecuzione.uscita, "") << come;
        EXPECT_NE(esecuzione.errori.find(caso.detto), std::string::npos) << come << "\n" << esecuzione.errori;
        // The leading newline requires the usage to begin on a line of its own, after the message.
        EXPECT_NE(esecuzione.errori.find("\nUso: reti"), std::string::npos) << come << "\n" << esecuzione.errori;
        // Words typical of a command-line parser's own English messages; finding one would mean
        // that such a message reached the user instead of the Italian text.
        for (const char* in_inglese : {"required", "expected", "excludes", "requires", "convert", "uso non valido"})
            EXPECT_EQ(esecuzione.errori.find(in_inglese), std::string::npos) << come << "\n" << esecuzione.errori;
        // Checked after every case: a file named by --salva must not be truncated or rewritten
        // before the arguments have been accepted.
        EXPECT_EQ(leggi_file(cartella / "rete.bin"), vecchio) << come;
        EXPECT_FALSE(std::filesystem::exists(cartella / "righe.csv")) << come;
    }
}

TEST_F(Reti, OgniComandoHaIlSuoAiuto) {
    for (const char* comando : {"", "addestra", "valuta", "classifica", "mostra"}) {
        std::vector<std::string> argomenti;
        // The empty name stands for reti without a command, whose help must begin "Uso: reti";
        // with a command the expected text becomes, for example, "Uso: reti valuta".
        if (*comando) argomenti.push_back(comando);
        argomenti.push_back("--help");
        const Esecuzione esecuzione = reti(cartella, argomenti);
        EXPECT_EQ(esecuzione.stato, 0) << comando;
        EXPECT_EQ(esecuzione.errori, "") << comando;
        EXPECT_NE(esecuzione.uscita.find(std::string("Uso: reti") + (*comando ? " " : "") + comando),
                  std::string::npos)
            << esecuzione.uscita;
    }
}

// The number of threads must not change a single bit of the weights, so runs with 1 thread, 3
// threads and the default are all compared with the same library result. The last part leaves out
// the seed and rebuilds the network from the one printed.
TEST_F(Reti, AddestraDaGliStessiByteDellaLibreriaConOgniNumeroDiFili) {
    // The lines and the CSV rows count what the library counts; the file holds its bytes.
    const ReteNeurale attesa = addestrata(7, {32, 10}, 0.05, 2, tutti);
    // The same training again, one epoch at a time, because addestrata returns the network without
    // the number of right answers in each epoch.
    auto rete = crea_rete(784, std::vector<int32_t>{32, 10}, 7);
    StatoAddestramento stato;
    const auto prima = epoca_di_addestramento(*rete, tutti, 0.05, stato);
    const auto seconda = epoca_di_addestramento(*rete, tutti, 0.05, stato);
    for (const char* fili : {"1", "3", ""}) {
        std::vector<std::string> argomenti = {"addestra", "--dati", ".", "--seme", "7", "--larghezze",
                                              "32,10", "--tasso", "0.05", "--epoche", "2",
                                              "--salva", "rete.bin", "--csv", "righe.csv"};
        if (*fili) argomenti.insert(argomenti.end(), {"--fili", fili});
        const Esecuzione esecuzione = reti(cartella, argomenti);
        ASSERT_EQ(esecuzione.stato, 0) << esecuzione.errori;
        EXPECT_EQ(esecuzione.errori, "");
        EXPECT_EQ(leggi_file(cartella / "rete.bin"), codifica_rete(attesa)) << "--fili " << fili;
        EXPECT_EQ(conta_righe(esecuzione.uscita, "Epoca "), 2) << esecuzione.uscita;
        // find must return 0, so the line has to start with this text; the time that follows
        // changes from run to run and is not compared.
        EXPECT_EQ(riga(esecuzione.uscita, "Epoca 1: ").find(
                      "Epoca 1: addestramento " + std::to_string(percentuale_corrette(prima->corrette, 300)) +
                      "% (" + std::to_string(prima->corrette) + "/300), "),
                  0u)
            << esecuzione.uscita;
        const std::string csv = testo_di(cartella / "righe.csv");
        EXPECT_EQ(riga(csv, "epoca,"), "epoca,addestramento,prova,secondi");
        char attesa_csv[64];
        // The third column, held-out accuracy, is empty because no samples were held out, hence
        // the two commas. With 270 right answers out of 300 the row would start "2,0.900000,,";
        // the seconds after it are left unchecked.
        std::snprintf(attesa_csv, sizeof attesa_csv, "2,%.6f,,", seconda->corrette / 300.0);
        EXPECT_EQ(riga(csv, "2,").rfind(attesa_csv, 0), 0u) << csv;
        // A header and two epochs. All three runs name the same file, so the count also shows that
        // it is rewritten and not added to.
        EXPECT_EQ(conta_righe(csv, ""), 3);
    }
    // The seed from the clock is printed, and gives that run again.
    const Esecuzione dall_orologio =
        reti(cartella, {"addestra", "--dati", ".", "--larghezze", "16,10", "--epoche", "1", "--salva", "a.bin"});
    ASSERT_EQ(dall_orologio.stato, 0) << dall_orologio.errori;
    // The first 6 characters are "Seme: ", and what remains is the number.
    const std::string seme = riga(dall_orologio.uscita, "Seme: ").substr(6);
    ASSERT_FALSE(seme.empty()) << dall_orologio.uscita;
    // The command gave no --tasso, so equal bytes also fix the default rate at 0.1.
    EXPECT_EQ(leggi_file(cartella / "a.bin"),
              codifica_rete(addestrata(static_cast<uint32_t>(std::stoul(seme)), {16, 10}, 0.1, 1, tutti)));
}

TEST_F(Reti, SuUnTerminaleLaBarraAvanzaEIByteRestanoQuelli) {
    // Standard error on a terminal of the test's own (a pseudo-terminal): the bar is drawn, the
    // epoch trained a part at a time, and the file holds the bytes of whole epochs.
    const auto mnist = primi_campioni_mnist(std::string(CLASSIFICATORE_SORGENTI) + "/mnist", 2500);
    ASSERT_TRUE(mnist && mnist->immagini.size() == 2500);
    // Replaces the 300 samples written by SetUp with 2500 under the same names, so `tutti` no
    // longer matches the files in this test.
    scrivi_idx(cartella, mnist->immagini);
    // The parent keeps the controlling side and the child writes to the other as if to a screen.
    // O_NOCTTY prevents either from becoming the test's controlling terminal.
    const int principale = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(principale, 0);
    // The other side cannot be opened until access has been granted and the lock removed, in this
    // order.
    ASSERT_EQ(grantpt(principale), 0);
    ASSERT_EQ(unlockpt(principale), 0);
    const int terminale = open(ptsname(principale), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminale, 0);
    Figlio figlio{avvia_reti(cartella,
                             {"addestra", "--dati", ".", "--larghezze", "32,10", "--seme", "2", "--epoche", "2",
                              "--salva", "rete.bin"},
                             "", terminale)};
    // The child has its own copy by now. If the parent kept this one open, reading would not end
    // when the child exits and the loop would run until its time limit.
    close(terminale);
    std::string schermo;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (std::chrono::steady_clock::now() < limite) {  // read until the child closes its side
        pollfd attesa{principale, POLLIN, 0};
        // The short wait lets the loop look at the time limit again when nothing arrives. The text
        // has to be read while the child runs, because a full terminal buffer would block its
        // writes.
        if (poll(&attesa, 1, 100) <= 0) continue;
        char blocco[4096];
        const ssize_t letti = read(principale, blocco, sizeof blocco);
        // Once the last copy of the terminal side is closed, Linux reports the end here as a read
        // error, not as zero bytes, so both end the loop.
        if (letti <= 0) break;
        schermo.append(blocco, static_cast<size_t>(letti));
    }
    close(principale);
    EXPECT_EQ(figlio.aspetta(), 0) << schermo;
    EXPECT_NE(schermo.find("/2500 campioni, "), std::string::npos) << schermo;
    EXPECT_NE(schermo.find(" rimasti"), std::string::npos) << schermo;
    const Campioni tutti_2500 = campioni_di(std::span<const Immagine>(mnist->immagini));
    // Showing progress divides an epoch into parts; equal bytes prove that the order of the
    // samples and the arithmetic are those of undivided epochs.
    EXPECT_EQ(leggi_file(cartella / "rete.bin"), codifica_rete(addestrata(2, {32, 10}, 0.1, 2, tutti_2500)));
}

TEST_F(Reti, LeggeIFileMnistComprimitiComeSonoScaricati) {
    // train-*.gz alone in the directory, as downloaded: the bytes of the raw files' training.
    CartellaTemporanea compressi;
    for (const char* nome : {"train-images-idx3-ubyte", "train-labels-idx1-ubyte"}) {
        std::string uscita;
        // With -c gzip writes to standard output and leaves the raw file in place. The raw files
        // stay in the other directory, so the run below can find nothing but the .gz pair.
        ASSERT_EQ(esegui("gzip -c '" + cartella / nome + "' > '" + compressi / nome + ".gz'", uscita), 0) << uscita;
    }
    // A library built without gzip support cannot read the pair, and the case does not apply to
    // it.
    if (!leggi_idx(compressi / "train-images-idx3-ubyte.gz", compressi / "train-labels-idx1-ubyte.gz"))
        GTEST_SKIP() << "leggi_idx non legge ancora i file gzip";
    const Esecuzione esecuzione = reti(compressi, {"addestra", "--dati", ".", "--larghezze", "16,10", "--seme", "8",
                                                    "--epoche", "1", "--salva", "rete.bin"});
    ASSERT_EQ(esecuzione.stato, 0) << esecuzione.errori;
    EXPECT_EQ(leggi_file(compressi / "rete.bin"), codifica_rete(addestrata(8, {16, 10}, 0.1, 1, tutti)));
}

// Checks that a weight file holds all that training carries from one epoch to the next: two
// epochs, a save and one more epoch must give the bytes of three in a row.
TEST_F(Reti, RiprendereDueEpochePiuUnaEComeTreDiSeguito) {
    const std::vector<std::string> inizio = {"addestra", "--dati", ".", "--larghezze", "24,10", "--seme", "11"};
    auto argomenti = inizio;
    argomenti.insert(argomenti.end(), {"--epoche", "2", "--salva", "due.bin"});
    ASSERT_EQ(reti(cartella, argomenti).stato, 0);
    const Esecuzione ripresa = reti(cartella, {"addestra", "--dati", ".", "--riprendi", "due.bin", "--epoche",
                                                "1", "--salva", "tre.bin"});
    ASSERT_EQ(ripresa.stato, 0) << ripresa.errori;
    EXPECT_EQ(riga(ripresa.uscita, "Seme"), "");  // the seed plays no part
    argomenti = inizio;
    argomenti.insert(argomenti.end(), {"--epoche", "3", "--salva", "di_seguito.bin"});
    ASSERT_EQ(reti(cartella, argomenti).stato, 0);
    EXPECT_EQ(leggi_file(cartella / "tre.bin"), leggi_file(cartella / "di_seguito.bin"));
    // Guards the comparison above: if the resumed epoch had changed nothing, the file would still
    // equal the one it started from.
    EXPECT_NE(leggi_file(cartella / "tre.bin"), leggi_file(cartella / "due.bin"));
    // --riprendi and --salva may name the same file; --ogni-epoca saves each epoch in it.
    std::filesystem::copy_file(cartella / "due.bin", cartella / "stessa.bin");
    // The equality below holds only if the weights are fully read before the same file is opened
    // for writing.
    ASSERT_EQ(reti(cartella, {"addestra", "--dati", ".", "--riprendi", "stessa.bin", "--epoche", "1", "--salva",
                              "stessa.bin", "--ogni-epoca"})
                  .stato,
              0);
    EXPECT_EQ(leggi_file(cartella / "stessa.bin"), leggi_file(cartella / "di_seguito.bin"));
}

TEST_F(Reti, LaProvaTieneDaParteGliUltimiNEnonLiAddestraMai) {
    // Trained on exactly the first 300 - 37: one sample more or less gives other bytes; the
    // held-out accuracy is the library's on exactly the last 37.
    const size_t prova = 37;
    // parte takes a start and a count: here the first 263 samples, while the evaluation below
    // takes 37 starting at 263, so no sample is in both.
    const Campioni addestramento = tutti.parte(0, tutti.numero - prova);
    const ReteNeurale attesa = addestrata(5, {32, 10}, 0.1, 2, addestramento);
    // Training on 264 or on 262 samples must give other bytes; otherwise the comparison with the
    // program's file could not detect a split that is off by one.
    ASSERT_NE(codifica_rete(attesa), codifica_rete(addestrata(5, {32, 10}, 0.1, 2, tutti.parte(0, 264))));
    ASSERT_NE(codifica_rete(attesa), codifica_rete(addestrata(5, {32, 10}, 0.1, 2, tutti.parte(0, 262))));
    const auto valutazione = valuta(attesa, tutti.parte(tutti.numero - prova, prova));
    char attesa_prova[64];
    // Formats the piece of the epoch line that concerns the held-out samples, to be looked for
    // right after "/263)". The percentage has two decimals and the count is out of 37.
    std::snprintf(attesa_prova, sizeof attesa_prova, ", prova %.2f%% (%lld/37), ", 100.0 * valutazione->accuratezza(),
                  static_cast<long long>(valutazione->corrette));
    const Esecuzione esecuzione = reti(cartella, {"addestra", "--dati", ".", "--larghezze", "32,10", "--seme", "5",
                                                   "--epoche", "2", "--prova", "37", "--salva", "rete.bin"});
    ASSERT_EQ(esecuzione.stato, 0) << esecuzione.errori;
    EXPECT_EQ(leggi_file(cartella / "rete.bin"), codifica_rete(attesa));
    EXPECT_NE(riga(esecuzione.uscita, "Epoca 2: ").find("/263)" + std::string(attesa_prova)), std::string::npos)
        << esecuzione.uscita << attesa_prova;

    // Held-out files of their own: the whole 300 trained on, the other files evaluated.
    std::vector<Immagine> altri(campioni.begin(), campioni.begin() + 50);
    // Other names, so that the training pair in the directory stays as it is.
    scrivi_idx(cartella, altri, "p-immagini", "p-etichette");
    const Esecuzione con_file = reti(cartella, {"addestra", "--dati", ".", "--larghezze", "32,10", "--seme", "5",
                                                 "--epoche", "1", "--prova-immagini", "p-immagini",
                                                 "--prova-etichette", "p-etichette", "--salva", "rete.bin"});
    ASSERT_EQ(con_file.stato, 0) << con_file.errori;
    const ReteNeurale su_tutti = addestrata(5, {32, 10}, 0.1, 1, tutti);
    EXPECT_EQ(leggi_file(cartella / "rete.bin"), codifica_rete(su_tutti));
    // The separate files hold copies of the first 50 samples, so the library can evaluate the same
    // images from memory.
    const auto sugli_altri = valuta(su_tutti, tutti.parte(0, 50));
    std::snprintf(attesa_prova, sizeof attesa_prova, "/300), prova %.2f%% (%lld/50), ",
                  100.0 * sugli_altri->accuratezza(), static_cast<long long>(sugli_altri->corrette));
    EXPECT_NE(riga(con_file.uscita, "Epoca 1: ").find(attesa_prova), std::string::npos) << con_file.uscita;
}

// The exact number of epochs is not known in advance: it is read from the output after the program
// has ended, and the library then repeats that many to compare the weights.
TEST_F(Reti, CtrlCFermaAllaFineDellEpocaESalvaLeEpocheFinite) {
    // Sent while it trains; the file holds the epochs the lines say were finished, no more.
    const std::string uscita = cartella / "epoche.txt";
    // Started without waiting, because the signal has to be sent while the program is still
    // running.
    Figlio figlio{avvia_reti(cartella,
                             {"addestra", "--dati", ".", "--larghezze", "32,10", "--seme", "3", "--epoche",
                              "100000", "--salva", "rete.bin"},
                             uscita)};
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The lines can be counted during the run only because the program flushes its output as it
    // goes. Two epochs are awaited so that the signal arrives in the middle of training, with a
    // limit of 60 seconds.
    while (conta_righe(testo_di(uscita), "Epoca ") < 2 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kill(figlio.pid, SIGINT), 0);
    const int stato = figlio.aspetta();
    // 130 is 128 + 2, the shell's convention for an end by SIGINT. Here the program itself exits
    // with it, after saving.
    EXPECT_EQ(stato, 130) << testo_di(cartella / "errori.txt");
    // Counted again after the exit, since further epochs may have ended between the wait and the
    // signal.
    const int finite = conta_righe(testo_di(uscita), "Epoca ");
    ASSERT_GE(finite, 2);
    // Below the number requested, so it was the signal that stopped the training.
    ASSERT_LT(finite, 100000);
    EXPECT_NE(testo_di(cartella / "errori.txt").find("interrotto dopo l'epoca " + std::to_string(finite)),
              std::string::npos);
    const auto letta = leggi_rete(cartella / "rete.bin");
    ASSERT_TRUE(letta) << letta.errore().messaggio();
    EXPECT_EQ(codifica_rete(*letta), codifica_rete(addestrata(3, {32, 10}, 0.1, finite, tutti)));
}

// Trains one network, saves it, and compares what valuta, classifica and mostra print with the
// results of the library's calls on the same network and samples.
TEST_F(Reti, ValutaEClassificaDiconoCioCheDiceLaLibreria) {
    const ReteNeurale rete = addestrata(9, {32, 10}, 0.1, 3, tutti);
    ASSERT_FALSE(scrivi_rete(cartella / "rete.bin", rete));
    // 150 samples from index 100, the same range that --da and --quanti ask for below.
    const auto attesa = valuta(rete, tutti.parte(100, 150));
    const Esecuzione testo = reti(cartella, {"valuta", "rete.bin", "--dati", ".", "--da", "100", "--quanti", "150"});
    ASSERT_EQ(testo.stato, 0) << testo.errori;
    char accuratezza[64];
    std::snprintf(accuratezza, sizeof accuratezza, "Accuratezza: %.2f%% (%lld/150)", 100.0 * attesa->accuratezza(),
                  static_cast<long long>(attesa->corrette));
    EXPECT_EQ(riga(testo.uscita, "Accuratezza"), accuratezza);
    // Builds the confusion matrix row of class 3 as it is laid out in the text: the class, then
    // ten counts, each after a space and padded to 6 characters.
    std::string riga_del_3 = "     3";
    for (int c = 0; c < 10; ++c) {
        char cella[16];
        std::snprintf(cella, sizeof cella, " %6lld", static_cast<long long>(attesa->conteggio(3, c)));
        riga_del_3 += cella;
    }
    EXPECT_NE(testo.uscita.find(riga_del_3 + "\n"), std::string::npos) << testo.uscita;
    EXPECT_EQ(conta_righe(testo.uscita, "Classe"), 1);

    const Esecuzione json = reti(cartella, {"valuta", "rete.bin", "--dati", ".", "--json"});
    ASSERT_EQ(json.stato, 0) << json.errori;
    const auto tutte = valuta(rete, tutti);
    // rfind from position 0 accepts a match only at the start, so these must be the first two
    // fields of the object.
    EXPECT_EQ(json.uscita.rfind("{\"corrette\": " + std::to_string(tutte->corrette) + ", \"totale\": 300, ", 0), 0u)
        << json.uscita;
    std::string riga_json = "[";
    // Row 0 of the matrix, with a separator before every count except the first; being the first
    // row, it directly follows the opening bracket.
    for (int c = 0; c < 10; ++c) riga_json += (c ? ", " : "") + std::to_string(tutte->conteggio(0, c));
    EXPECT_NE(json.uscita.find("\"confusione\": [" + riga_json + "], "), std::string::npos) << json.uscita;

    // An IDX file: a class a line, every one the library's; the images file alone, plain or
    // compressed, gives the same lines as the pair.
    const Esecuzione idx = reti(cartella, {"classifica", "rete.bin", "--immagini", "train-images-idx3-ubyte",
                                            "--etichette", "train-labels-idx1-ubyte"});
    ASSERT_EQ(idx.stato, 0) << idx.errori;
    std::string classi;
    for (const int32_t classe : tutte->previsioni) classi += std::to_string(classe) + "\n";
    EXPECT_EQ(idx.uscita, classi);
    std::string gzip;
    ASSERT_EQ(esegui("gzip -c '" + cartella / "train-images-idx3-ubyte" + "' > '" + cartella / "immagini.gz" + "'", gzip),
              0)
        << gzip;
    std::vector<std::string> sole = {"train-images-idx3-ubyte"};
    // The compressed copy is added only when the library can read it, so a build without zlib
    // still checks the plain file.
    if (leggi_idx_immagini(cartella / "immagini.gz")) sole.push_back("immagini.gz");  // a build with zlib
    for (const std::string& immagini : sole) {
        const Esecuzione senza_etichette = reti(cartella, {"classifica", "rete.bin", "--immagini", immagini});
        EXPECT_EQ(senza_etichette.stato, 0) << immagini << ": " << senza_etichette.errori;
        EXPECT_EQ(senza_etichette.uscita, classi) << immagini;
    }

    // mostra: the shape and the count; --pesi, the library's dump.
    const Esecuzione mostra = reti(cartella, {"mostra", "rete.bin", "--pesi"});
    ASSERT_EQ(mostra.stato, 0) << mostra.errori;
    EXPECT_EQ(riga(mostra.uscita, "Forma"), "Forma: 784 -> 32 -> 10 (2 layer)");
    // 784*32 + 32*10 = 25408 weights, and one bias for each of the 32 + 10 perceptrons: 25450 in
    // all.
    EXPECT_EQ(riga(mostra.uscita, "Parametri"), "Parametri: 25450 (25408 pesi, 42 bias)");
    EXPECT_EQ(conta_righe(mostra.uscita, "Layer "), 2);
    testing::internal::CaptureStdout();
    stampa_pesi_rete(rete);
    const std::string dump = testing::internal::GetCapturedStdout();
    // The dump is compared with the end of the output, because the shape and the counts are
    // printed before it.
    EXPECT_EQ(mostra.uscita.substr(mostra.uscita.size() - dump.size()), dump);
}

TEST_F(Reti, UnaCifraScuraSuBiancoA100x60SiClassificaComeLaSuaFormaMnist) {
    // Each of 12 samples drawn as a photo or a scan would have it: dark on grey-white paper,
    // twice the size, off centre, in a 100x60 picture, saved as PGM, PNG and JPEG.
    const ReteNeurale rete = addestrata(4, {64, 10}, 0.1, 8, tutti);
    ASSERT_FALSE(scrivi_rete(cartella / "rete.bin", rete));
    std::vector<std::string> argomenti = {"classifica", "rete.bin"};
    std::vector<int32_t> attese;
    for (size_t s = 0; s < 12; ++s) {
        // Every twentieth sample, from 0 to 220, so the indexes stay within the 300.
        const Immagine& campione = campioni[s * 20];
        std::vector<uint8_t> foto(100 * 60, 235);
        // Each source pixel becomes a 2x2 block. The 56x56 digit covers rows 2 to 57 and columns
        // 30 to 85 of the 100x60 picture. The grey scale is inverted: 0 stays at the paper's 235,
        // and 255 becomes 235 - 215 = 20.
        for (int y = 0; y < 56; ++y)
            for (int x = 0; x < 56; ++x)
                foto[static_cast<size_t>(2 + y) * 100 + 30 + x] =
                    static_cast<uint8_t>(235 - campione.pixel[(y / 2) * 28 + x / 2] * 215 / 255);
        const std::string nome = cartella / ("cifra" + std::to_string(s));
        std::string pgm = "P5\n100 60\n255\n";
        pgm.append(foto.begin(), foto.end());
        scrivi_file(nome + ".pgm", std::vector<unsigned char>(pgm.begin(), pgm.end()));
        // The last argument is the length of a row in bytes, 100 for one byte a pixel; for the
        // JPEG below, 95 is the quality.
        ASSERT_TRUE(stbi_write_png((nome + ".png").c_str(), 100, 60, 1, foto.data(), 100));
        ASSERT_TRUE(stbi_write_jpg((nome + ".jpg").c_str(), 100, 60, 1, foto.data(), 95));
        for (const char* estensione : {".pgm", ".png", ".jpg"}) argomenti.push_back(nome + estensione);
        // The expected class is what this network says of the original 28x28 sample, not the
        // sample's label, so a mistake of the network does not count against the image
        // preparation.
        attese.push_back(classifica(rete, std::span<const uint8_t>(campione.pixel))->classe);
    }
    const Esecuzione esecuzione = reti(cartella, argomenti);
    ASSERT_EQ(esecuzione.stato, 0) << esecuzione.errori;
    int uguali = 0;
    for (size_t s = 0; s < 12; ++s)
        for (int f = 0; f < 3; ++f) {
            // The first two arguments are the command and the weight file, then come three names
            // for each sample in the order pgm, png, jpg. Sample 1 as JPEG is at 2 + 3 + 2 = 7.
            const std::string linea = riga(esecuzione.uscita, argomenti[2 + 3 * s + f] + ": ");
            ASSERT_FALSE(linea.empty()) << esecuzione.uscita;
            uguali += linea.find(": " + std::to_string(attese[s]) + "; uscite: ") != std::string::npos;
        }
    // Out of 36 pictures two may differ: doubling, inverting and JPEG compression do not give back
    // exactly the original pixels.
    EXPECT_GE(uguali, 34) << esecuzione.uscita;
    // The PGM's line is the library's classification of what cifra_come_mnist made of it.
    std::vector<uint8_t> grigi;
    {
        const auto byte = leggi_file(argomenti[2]);
        // The pixels are the last 100 * 60 = 6000 bytes of the PGM, which skips the text header
        // without parsing it.
        grigi.assign(byte.end() - 6000, byte.end());
    }
    const auto cifra = cifra_come_mnist(grigi.data(), 100, 60);
    ASSERT_TRUE(cifra);
    const auto attesa = classifica(rete, std::span<const uint8_t>(*cifra));
    std::string linea = argomenti[2] + ": " + std::to_string(attesa->classe) + "; uscite:";
    for (const double u : attesa->uscite) {
        char valore[32];
        // Six decimals after a space, the format of the program's line; the whole line is
        // compared, so every output has to agree to that precision.
        std::snprintf(valore, sizeof valore, " %.6f", u);
        linea += valore;
    }
    EXPECT_EQ(riga(esecuzione.uscita, argomenti[2] + ": "), linea);
    // --mostra: the 28x28 under each line.
    const Esecuzione mostrata = reti(cartella, {"classifica", "rete.bin", argomenti[2], "--mostra"});
    ASSERT_EQ(mostrata.stato, 0) << mostrata.errori;
    // One line for the class and 28 for the rows of the picture.
    EXPECT_EQ(std::count(mostrata.uscita.begin(), mostrata.uscita.end(), '\n'), 29);
    EXPECT_NE(mostrata.uscita.find('@'), std::string::npos);
}

// The command lines here are well formed and the failure comes from files or data. Each must give
// status 1 and a single line that begins with "reti: " and contains the name of the file
// concerned.
TEST_F(Reti, UnFallimentoEsceCon1EDiceQualeFile) {
    ASSERT_FALSE(scrivi_rete(cartella / "rete.bin", addestrata(1, {16, 10}, 0.1, 1, tutti)));
    std::filesystem::create_directory(cartella.percorso / "vuota");
    scrivi_file(cartella / "non_immagine.png", {'n', 'o', 'n', 'e', ' ', 'p', 'n', 'g'});
    std::string bianca = "P5\n100 60\n255\n";
    // 6000 pixels of the same pale grey: a readable picture with no darker mark in it from which a
    // digit could be taken.
    bianca.append(6000, static_cast<char>(250));
    scrivi_file(cartella / "bianca.pgm", std::vector<unsigned char>(bianca.begin(), bianca.end()));
    // Several cases sit just past a limit of the 300 samples: --da 300 starts after the last
    // index, 299, and --prova 300 would leave none to train on. Widths "16,5" give five outputs to
    // labels that reach 9. Others pass a file of another kind, such as labels where images belong.
    struct Caso {
        std::vector<std::string> argomenti;
        const char* file;  // named in the message
    } casi[] = {
        {{"valuta", "manca.bin", "--dati", "."}, "manca.bin"},
        {{"valuta", "rete.bin", "--dati", "manca"}, "manca"},
        {{"valuta", "rete.bin", "--dati", "vuota"}, "vuota"},
        {{"valuta", "rete.bin", "--immagini", "train-labels-idx1-ubyte", "--etichette", "train-labels-idx1-ubyte"},
         "train-labels-idx1-ubyte"},
        {{"valuta", "rete.bin", "--dati", ".", "--da", "300"}, "train-images-idx3-ubyte"},
        {{"mostra", "train-images-idx3-ubyte"}, "train-images-idx3-ubyte"},
        {{"classifica", "rete.bin", "manca.png"}, "manca.png"},
        {{"classifica", "rete.bin", "non_immagine.png"}, "non_immagine.png"},
        {{"classifica", "rete.bin", "bianca.pgm"}, "bianca.pgm"},
        {{"classifica", "rete.bin", "--immagini", "manca"}, "manca"},
        {{"classifica", "rete.bin", "--immagini", "train-labels-idx1-ubyte"}, "train-labels-idx1-ubyte"},
        {{"classifica", "rete.bin", "--immagini", "train-images-idx3-ubyte", "--etichette", "train-images-idx3-ubyte"},
         "train-images-idx3-ubyte"},
        {{"addestra", "--dati", ".", "--riprendi", "manca.bin"}, "manca.bin"},
        {{"addestra", "--dati", ".", "--prova", "300"}, "train-images-idx3-ubyte"},
        {{"addestra", "--dati", ".", "--larghezze", "16,5"}, "train-images-idx3-ubyte"},
        {{"addestra", "--dati", ".", "--epoche", "1", "--salva", "manca/rete.bin"}, "manca/rete.bin"},
        {{"addestra", "--dati", ".", "--epoche", "1", "--csv", "manca/righe.csv"}, "manca/righe.csv"},
    };
    for (const Caso& caso : casi) {
        std::string come;
        for (const auto& a : caso.argomenti) come += " " + a;
        const Esecuzione esecuzione = reti(cartella, caso.argomenti);
        EXPECT_EQ(esecuzione.stato, 1) << come << "\n" << esecuzione.errori;
        // Exactly one newline, so unlike an error of use no usage text follows the message.
        EXPECT_EQ(std::count(esecuzione.errori.begin(), esecuzione.errori.end(), '\n'), 1) << come << esecuzione.errori;
        EXPECT_EQ(esecuzione.errori.rfind("reti: ", 0), 0u) << come << esecuzione.errori;
        EXPECT_NE(esecuzione.errori.find(caso.file), std::string::npos) << come << esecuzione.errori;
    }
}

// Every write to /dev/full fails with ENOSPC. A command whose result could not be delivered must
// exit with 1 even when its computation succeeded, and this holds for the help text too.
TEST_F(Reti, UscitaPersaEsceCon1) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "manca /dev/full";
    ASSERT_FALSE(scrivi_rete(cartella / "rete.bin", addestrata(1, {16, 10}, 0.1, 1, tutti)));
    // Goes through every command, and through both output forms of valuta and mostra. Training has
    // no --salva here, so its printed lines are its sole result.
    const std::vector<std::string> casi[] = {
        {"--help"},
        {"addestra", "--dati", ".", "--larghezze", "16,10", "--epoche", "2", "--seme", "1"},
        {"valuta", "rete.bin", "--dati", "."},
        {"valuta", "rete.bin", "--dati", ".", "--json"},
        {"classifica", "rete.bin", "--immagini", "train-images-idx3-ubyte", "--etichette", "train-labels-idx1-ubyte"},
        {"mostra", "rete.bin"},
        {"mostra", "rete.bin", "--pesi"},
    };
    for (const auto& argomenti : casi) {
        const Esecuzione esecuzione = reti(cartella, argomenti, "/dev/full");
        EXPECT_EQ(esecuzione.stato, 1) << argomenti[0] << "\n" << esecuzione.errori;
        EXPECT_NE(esecuzione.errori.find("No space left on device"), std::string::npos) << esecuzione.errori;
    }
}
