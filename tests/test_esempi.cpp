// The programs of examples/, run on small inputs, checked against the library called in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "aiuti.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/programma/rete.h"
#include "classificatore/programma/sigmoidi.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/weights/file_pesi.h"
#include "classificatore/programma/stampa.h"

using namespace classificatore;

namespace {

// Path of an example's executable. An empty name gives the directory with its final slash, which
// one test uses to put the program's name in front itself.
std::string esempio(const std::string& nome) {
    // The conversion to std::string is needed: the macro is a plain literal, and two literals
    // can't be joined with +.
    return std::string(CLASSIFICATORE_ESEMPI) + "/" + nome;
}

// Labels go round the digits in order, so 12 samples get 0 to 9 and then 0 and 1. The second
// argument differs for each sample, so two samples of the same digit aren't asked for with the
// same arguments.
std::vector<Immagine> campioni_di_prova(int quanti) {
    std::vector<Immagine> campioni;
    for (int s = 0; s < quanti; ++s)
        campioni.push_back(campione_di_prova(static_cast<uint8_t>(s % 10), s + 1));
    return campioni;
}

// An image file and a label file made from the same samples, in a temporary directory that the
// tests also use for their weight files.
struct CoppiaIdx {
    CartellaTemporanea cartella;
    // Both paths are computed from cartella, so it has to stay declared before them: members are
    // initialized in order of declaration.
    std::string immagini = cartella / "immagini.idx", label = cartella / "label.idx";
    explicit CoppiaIdx(const std::vector<Immagine>& campioni) {
        scrivi_file(immagini, file_immagini_idx(campioni));
        scrivi_file(label, file_label_idx(campioni));
    }
};

// A network of 10 outputs trained a few epochs on the samples, so that its answers differ.
ReteNeurale rete_addestrata(const std::vector<Immagine>& campioni) {
    // Layers of 24 and 10 perceptrons over 784 inputs, with a fixed seed: the same samples give
    // the same network on each call.
    ReteNeurale rete = rete_di_prova({24, 10}, 784, 3);
    // The training prints its accuracy lines, which are captured and dropped. GoogleTest allows
    // one capture of standard output at a time, so this function must not be called while another
    // is open.
    testing::internal::CaptureStdout();
    fase_di_addestramento(rete, Dataset{campioni}, 4);
    testing::internal::GetCapturedStdout();
    return rete;
}

// Writes the bytes as cifra.pgm beside rete.bin in the directory and classifies it.
int classifica_pgm(const CartellaTemporanea& cartella, const std::vector<unsigned char>& byte,
                   std::string& uscita) {
    // The caller must have saved rete.bin already. cifra.pgm is overwritten on each call, so one
    // directory serves a whole table of images. The return value is the example's exit status.
    scrivi_file(cartella / "cifra.pgm", byte);
    // The / operator binds tighter than +, so each path is built first and then joined to the
    // command's text.
    return esegui(comando_del_programma(esempio("classifica_pgm")) + " " + cartella / "rete.bin" + " " +
                      cartella / "cifra.pgm",
                  uscita);
}

// The pixels follow the header with nothing in between, so the header must end with the blank that
// the format wants after the maximum. One of the rejected images leaves it out on purpose.
std::vector<unsigned char> pgm(const std::string& intestazione, const std::vector<uint8_t>& pixel) {
    std::vector<unsigned char> byte(intestazione.begin(), intestazione.end());
    byte.insert(byte.end(), pixel.begin(), pixel.end());
    return byte;
}

}  // namespace

TEST(Esempi, AddestraESalvaScriveLaReteCheSiAddestraInMemoria) {
    const auto campioni = campioni_di_prova(12);
    CoppiaIdx coppia(campioni);
    std::string uscita;
    // Seed 7 and 3 epochs, the same numbers used for the network trained in memory below. The
    // program's output is kept for the comparison.
    ASSERT_EQ(esegui(comando_del_programma(esempio("addestra_e_salva")) + " 7 3 " + coppia.cartella / "rete.bin" + " " +
                         coppia.immagini + " " + coppia.label,
                     uscita),
              0)
        << uscita;
    const auto salvata = caricaReteNeurale(coppia.cartella / "rete.bin");
    // Must come before the dereference below: a file that can't be loaded gives an empty result.
    ASSERT_TRUE(salvata);

    testing::internal::CaptureStdout();
    // Uses the program's own constants for the shape, so this test follows a change of the
    // network's size without being edited.
    ReteNeurale attesa = inizializza_rete_neurale_con_seme(
        ingressi_del_programma, layer_del_programma, larghezza_base_del_programma,
        uscite_del_programma, 7);
    // The return value is the number of epochs completed, here all 3 of those asked for.
    EXPECT_EQ(fase_di_addestramento(attesa, Dataset{campioni}, 3), 3);
    // Taking the captured text also ends the capture. The two outputs must match byte for byte.
    EXPECT_EQ(uscita, testing::internal::GetCapturedStdout());
    // The printed percentages could agree for slightly different networks, so the weights are
    // compared bit by bit too.
    EXPECT_EQ(bit_della_rete(*salvata), bit_della_rete(attesa));
}

// Its lines go to a full device: the first epoch fails, and no network is saved.
TEST(Esempi, AddestraESalvaNonSalvaQuandoUnEpocaFallisce) {
    CoppiaIdx coppia(campioni_di_prova(3));
    std::string uscita;
    // The redirections work in order: descriptor 3 is a copy of the output that esegui collects,
    // standard error is sent there, and then standard output alone goes to /dev/full, where each
    // write fails for lack of space. What comes back in uscita is therefore only the error
    // message.
    EXPECT_EQ(esegui("{ " + comando_del_programma(esempio("addestra_e_salva")) + " 7 3 " + coppia.cartella / "rete.bin" +
                         " " + coppia.immagini + " " + coppia.label + " 2>&3 >/dev/full; } 3>&1",
                     uscita),
              1);
    EXPECT_EQ(uscita, "Errore nella scrittura dello standard output: No space left on device\n");
    EXPECT_FALSE(std::filesystem::exists(coppia.cartella / "rete.bin"));
}

// The save fails: its message, status 1.
TEST(Esempi, AddestraESalvaFinisceConStato1QuandoIlSalvataggioFallisce) {
    // The directory manca doesn't exist, so the file can't be created. The accuracy lines go to
    // /dev/null, so that the exact comparison sees the message alone.
    CoppiaIdx coppia(campioni_di_prova(3));
    std::string uscita;
    EXPECT_EQ(esegui("{ " + comando_del_programma(esempio("addestra_e_salva")) + " 7 1 " + coppia.cartella / "manca/rete.bin" + " " +
                         coppia.immagini + " " + coppia.label + " 2>&3 >/dev/null; } 3>&1",
                     uscita),
              1);
    EXPECT_EQ(uscita, "Errore nell'apertura del file " + coppia.cartella / "manca/rete.bin" +
                          ": No such file or directory\n");
}

TEST(Esempi, AddestraESalvaNonAddestraConArgomentiSbagliati) {
    CoppiaIdx coppia(campioni_di_prova(2));
    // A word, a negative seed, 2^32 (one more than 32 unsigned bits hold), a negative number of
    // epochs, a number with a letter after it, and an empty argument, which the quotes carry
    // through the shell.
    for (const char* argomenti : {"x 3", "-1 3", "4294967296 3", "7 -1", "7 3x", "7 ''"}) {
        SCOPED_TRACE(argomenti);
        std::string uscita;
        // Status 2 means arguments refused, while a run that starts and then fails gives 1. The
        // images and labels are valid, so the two numbers are the only reason to refuse.
        EXPECT_EQ(esegui(comando_del_programma(esempio("addestra_e_salva")) + " " + argomenti + " " +
                             coppia.cartella / "rete.bin" + " " + coppia.immagini + " " + coppia.label,
                         uscita),
                  2);
        EXPECT_FALSE(std::filesystem::exists(coppia.cartella / "rete.bin"));
    }
}

// Wrong arguments, for every example: the usage line on standard error, status 2, nothing read
// and nothing written: a weight file already there (./rete_pesi.bin, the name addestra_e_valuta
// saves to by default, and the one the others are given) is left as it was. --help prints the
// same line on standard output, status 0.
TEST(Esempi, ArgomentiSbagliatiDannoLUsoELoStato2ENonToccanoNulla) {
    CartellaTemporanea cartella;
    salvaReteNeurale(cartella / "rete_pesi.bin", rete_di_prova({3, 2}, 784, 1));
    // The bytes as they were before any run, compared again after each one: a file rewritten or
    // truncated would show.
    const auto prima = leggi_file(cartella / "rete_pesi.bin");
    // Each string in sbagliati is pasted into a shell command, so it can hold several arguments.
    // "" passes none, "''" passes one empty argument and "' 3'" one that begins with a space.
    // 2147483648 is 2^31, one more than a 32-bit int holds.
    const struct {
        const char* esempio;
        const char* uso;
        std::vector<const char*> sbagliati;
    } esempi[] = {
        {"addestra_e_valuta", "[EPOCHE [PESI [IMMAGINI LABEL IMMAGINI_PROVA LABEL_PROVA]]]",
         {"abc", "-1", "3x", "' 3'", "''", "2147483648", "1e3", "5 rete_pesi.bin a b", "-x", "5 -x"}},
        {"addestra_e_salva", "SEME EPOCHE PESI [IMMAGINI LABEL]",
         {"x 3 rete_pesi.bin", "7 -1 rete_pesi.bin", "7 3x rete_pesi.bin", "7 2147483648 rete_pesi.bin", "7 3",
          "7 3 rete_pesi.bin immagini", "-v 7 3 rete_pesi.bin", "", "4294967296 3 rete_pesi.bin"}},
        {"classifica_idx", "PESI [IMMAGINI LABEL]", {"", "rete_pesi.bin immagini", "-x rete_pesi.bin"}},
        {"classifica_pgm", "PESI IMMAGINE.pgm", {"", "rete_pesi.bin", "rete_pesi.bin a.pgm b", "-x rete_pesi.bin a.pgm"}},
        {"stampa_pesi", "[PESI]", {"rete_pesi.bin rete_pesi.bin", "-x", "--pesi rete_pesi.bin"}},
    };
    // Runs the command inside the temporary directory, so that a relative name, given or default,
    // means the file saved above. The two streams go to separate files, because the test has to
    // tell on which of them the usage line came out.
    const auto esegui_in_cartella = [&](const std::string& comando, std::string& uscita, std::string& errore) {
        std::string unite;
        // The && keeps the program from running elsewhere if the cd fails. Its own output is in
        // the two files, so unite isn't looked at.
        const int stato = esegui("{ cd " + cartella.percorso.string() + " && " + comando + " >uscita 2>errore; }", unite);
        const auto u = leggi_file(cartella / "uscita"), e = leggi_file(cartella / "errore");
        uscita.assign(u.begin(), u.end());
        errore.assign(e.begin(), e.end());
        return stato;
    };
    for (const auto& caso : esempi) {
        const std::string programma = comando_del_programma(esempio(caso.esempio));
        // The line starts with the example's bare name, whatever path it was launched by.
        const std::string uso = std::string("uso: ") + caso.esempio + " " + caso.uso + "\n";
        for (const char* argomenti : caso.sbagliati) {
            SCOPED_TRACE(std::string(caso.esempio) + " " + argomenti);
            std::string uscita, errore;
            EXPECT_EQ(esegui_in_cartella(programma + " " + argomenti, uscita, errore), 2);
            EXPECT_EQ(errore, uso);
            EXPECT_EQ(uscita, "");
            // Checked after each run and inside the trace, so that a failure names the arguments
            // that touched the file.
            EXPECT_EQ(leggi_file(cartella / "rete_pesi.bin"), prima);
        }
        // The last form asks for help after another argument: it must be recognized in any of
        // these positions and not taken as a wrong argument.
        for (const char* aiuto : {"--help", "-h", "3 --help"}) {
            SCOPED_TRACE(std::string(caso.esempio) + " " + aiuto);
            std::string uscita, errore;
            EXPECT_EQ(esegui_in_cartella(programma + " " + aiuto, uscita, errore), 0);
            EXPECT_EQ(uscita, uso);
            EXPECT_EQ(errore, "");
            EXPECT_EQ(leggi_file(cartella / "rete_pesi.bin"), prima);
        }
    }
}

// A file an example can't use: status 1 and one line that names it; nothing saved.
TEST(Esempi, UnFileCheNonSiPuoUsareENominatoNelMessaggio) {
    CoppiaIdx coppia(campioni_di_prova(2));
    const CartellaTemporanea& c = coppia.cartella;
    salvaReteNeurale(c / "rete.bin", rete_di_prova({4, 10}, 784, 1));
    // Five bytes that aren't a weight file. Read as a little-endian 32-bit count, "ciao" is
    // 0x6f616963, that is 1868654947, and one byte is left after it: the two numbers in the
    // message expected below.
    scrivi_file(c / "testo.bin", {'c', 'i', 'a', 'o', '\n'});
    const std::string manca = c / "manca", I = coppia.immagini, L = coppia.label;
    const std::string non_c_e = ": No such file or directory\n";
    // Each case begins with the name of the program. The space inside "rete.bin " is the separator
    // before the next argument, not part of the file's name.
    const struct {
        std::string argomenti, errore;
    } casi[] = {
        {"stampa_pesi " + manca, "Errore nell'apertura del file " + manca + non_c_e},
        {"stampa_pesi " + c / "testo.bin", "Errore nella lettura del file " + c / "testo.bin" +
                                               ": il conteggio 1868654947 al byte 0 chiede più byte di quanti il file "
                                               "ne abbia dopo (1): è troncato, o non è un file di pesi\n"},
        {"classifica_idx " + manca, "Errore nell'apertura del file " + manca + non_c_e},
        {"classifica_idx " + c / "rete.bin " + manca + " " + L, "Errore nell'apertura del file " + manca + non_c_e},
        {"classifica_idx " + c / "rete.bin " + I + " " + manca, "Errore nell'apertura del file " + manca + non_c_e},
        {"classifica_pgm " + manca + " " + c / "cifra.pgm", "Errore nell'apertura del file " + manca + non_c_e},
        {"addestra_e_salva 7 1 " + c / "salvata.bin " + manca + " " + L, "Errore nell'apertura del file " + manca + non_c_e},
        {"addestra_e_valuta 1 " + c / "salvata.bin " + I + " " + L + " " + manca + " " + L,
         "Errore nell'apertura del file " + manca + non_c_e},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.argomenti);
        std::string uscita;
        // esempio("") ends with a slash, so the case's text completes the path. Standard output is
        // thrown away and uscita holds just what the program wrote on standard error.
        EXPECT_EQ(esegui("{ " + comando_del_programma(esempio("")) + caso.argomenti + " >/dev/null; }", uscita), 1);
        // Compared whole, so a second line of error would fail the test too.
        EXPECT_EQ(uscita, caso.errore);
        // The two training cases name salvata.bin as the file to save. Each is given a missing
        // input, and must stop without leaving it behind.
        EXPECT_FALSE(std::filesystem::exists(c / "salvata.bin"));
    }
}

TEST(Esempi, ClassificaIdxContaLePrevisioniDelPassaggioInAvanti) {
    auto campioni = campioni_di_prova(40);
    const ReteNeurale rete = rete_addestrata(campioni);
    // Added after the training, so the network isn't trained on a label it has no output for.
    campioni.push_back(campione_di_prova(12, 99));  // no digit: counted wrong, in no row
    CoppiaIdx coppia(campioni);
    salvaReteNeurale(coppia.cartella / "rete.bin", rete);

    // Rows are the true labels and columns the predictions.
    int64_t matrice[10][10] = {}, corrette = 0;
    std::set<int32_t> previste;
    for (const Immagine& campione : campioni) {
        // Not const, because previsione_softmax turns the last row into probabilities in place
        // before it gives the index of the prediction.
        TabellaLayer attivazioni = elabora_sigmoidi(rete, campione);
        const int32_t previsione = previsione_softmax(attivazioni.back());
        previste.insert(previsione);
        // A label of 12 would index past the 10 rows of the table. The sample still counts in the
        // total of 41.
        if (campione.label > 9) continue;
        ++matrice[campione.label][previsione];
        corrette += previsione == campione.label;
    }
    ASSERT_GE(previste.size(), 3u) << "a fixture whose answers all agree would show nothing";

    char riga[128];
    // The sample without a digit stays in the denominator: with 40 right answers the line would
    // say 40 su 41 (97.56%).
    std::snprintf(riga, sizeof riga, "Risposte corrette: %lld su 41 (%.2f%%)\n",
                  static_cast<long long>(corrette), 100.0 * corrette / 41);
    std::string attesa = std::string(riga) + "Campioni con label oltre il 9: 1\nlabel\\previsione";
    // Six spaces and a digit make 7 characters, the width that %7lld gives to the counts below.
    for (int p = 0; p < 10; ++p) attesa += "      " + std::to_string(p);
    attesa += "\n";
    for (int l = 0; l < 10; ++l) {
        // The 16 columns are the length of "label\previsione", so the row labels end where that
        // heading ends.
        std::snprintf(riga, sizeof riga, "%16d", l);
        attesa += riga;
        for (int p = 0; p < 10; ++p) {
            std::snprintf(riga, sizeof riga, "%7lld", static_cast<long long>(matrice[l][p]));
            attesa += riga;
        }
        attesa += "\n";
    }
    std::string uscita;
    EXPECT_EQ(esegui(comando_del_programma(esempio("classifica_idx")) + " " + coppia.cartella / "rete.bin" + " " +
                         coppia.immagini + " " + coppia.label,
                     uscita),
              0);
    // An exact comparison of the whole table, so spacing is part of what the example must keep.
    EXPECT_EQ(uscita, attesa);
}

TEST(Esempi, ClassificaIdxRifiutaUnaReteSenzaDieciUscite) {
    CoppiaIdx coppia(campioni_di_prova(2));
    // Three outputs can't stand for ten digits. The file itself is valid, so the refusal comes
    // from the network's shape and not from reading it.
    salvaReteNeurale(coppia.cartella / "rete.bin", rete_di_prova({4, 3}, 784, 1));
    std::string uscita;
    EXPECT_EQ(esegui(comando_del_programma(esempio("classifica_idx")) + " " + coppia.cartella / "rete.bin" + " " +
                         coppia.immagini + " " + coppia.label,
                     uscita),
              1);
    EXPECT_EQ(uscita, "La rete ha 3 uscite, non una per cifra\n");
}

// The sample's pixels are multiples of 17, so that a PGM of maximum 15 holds them exactly too.
TEST(Esempi, ClassificaPgmDaIValoriDelPassaggioInAvantiSulCampione) {
    const auto campioni = campioni_di_prova(20);
    const ReteNeurale rete = rete_addestrata(campioni);
    // A copy, so that rounding its pixels leaves the other samples alone.
    Immagine campione = campioni[7];
    std::vector<uint8_t> pieni, quindicesimi;
    for (uint8_t& pixel : campione.pixel) {
        // Integer division rounds down to a multiple of 17: 200 / 17 = 11 and 11 * 17 = 187. Since
        // 255 = 15 * 17, 187 out of 255 and 11 out of 15 are the same grey.
        pixel = static_cast<uint8_t>(pixel / 17 * 17);
        pieni.push_back(pixel);
        quindicesimi.push_back(static_cast<uint8_t>(pixel / 17));
    }
    // Must follow the rounding above, because the programs are given the rounded pixels.
    const TabellaLayer attivazioni = elabora_sigmoidi(rete, campione);
    // Two copies of the last layer: previsione_softmax rewrites probabilita, while sigmoidi keeps
    // the values before it. The example prints both.
    std::vector<double> sigmoidi = attivazioni.back(), probabilita = sigmoidi;
    const int32_t cifra = previsione_softmax(probabilita);

    CartellaTemporanea cartella;
    salvaReteNeurale(cartella / "rete.bin", rete);
    // The same picture written in two ways. The second has comments, a tab as separator and
    // maximum 15, and must still give the same numbers to the last bit.
    const struct {
        const char* nome;
        std::vector<unsigned char> byte;
    } immagini[] = {
        {"pieno", pgm("P5\n28 28\n255\n", pieni)},
        {"commenti e massimo 15", pgm("P5 # disegnata a mano\n28\t28\n# grigi\n15\n", quindicesimi)},
    };
    for (const auto& immagine : immagini) {
        SCOPED_TRACE(immagine.nome);
        std::string uscita;
        ASSERT_EQ(classifica_pgm(cartella, immagine.byte, uscita), 0) << uscita;
        std::istringstream righe(uscita);
        std::string riga;
        for (size_t k = 0; k < sigmoidi.size(); ++k) {
            ASSERT_TRUE(std::getline(righe, riga));
            char sigmoide[64], softmax_letta[64], risposta[8];
            // The index is read and dropped by %*u, which isn't counted, so a full match gives 3.
            // The widths leave room for the terminator in each buffer, and the last one is enough
            // for "sì", which takes 3 bytes in UTF-8.
            ASSERT_EQ(std::sscanf(riga.c_str(), "uscita %*u: sigmoide %63[^,], softmax %63[^,], %7s",
                                  sigmoide, softmax_letta, risposta),
                      3)
                << riga;
            // Equality without tolerance: the example must print enough digits for strtod to give
            // back the same double.
            EXPECT_EQ(std::strtod(sigmoide, nullptr), sigmoidi[k]) << riga;
            EXPECT_EQ(std::strtod(softmax_letta, nullptr), probabilita[k]) << riga;
            // An output answers yes from 0.5 included, each one independently of the others.
            EXPECT_EQ(std::string(risposta), sigmoidi[k] >= 0.5 ? "sì" : "no") << riga;
        }
        ASSERT_TRUE(std::getline(righe, riga));
        EXPECT_EQ(riga, "Cifra: " + std::to_string(cifra));
    }
}

TEST(Esempi, ClassificaPgmRifiutaLeImmaginiCheNonSonoUnaCifra) {
    CartellaTemporanea cartella;
    salvaReteNeurale(cartella / "rete.bin", rete_di_prova({10}, 784, 1));
    // All pixels are 200, so the same vector is valid for a maximum of 255 and over the limit for
    // the case whose maximum is 100.
    const std::vector<uint8_t> cifra(784, 200);
    // Each case spoils one thing and leaves the rest as in a good image, apart from the empty
    // file, which has no signature to read. 65535 is a legal PGM maximum but means two bytes per
    // pixel. The vector of 783 pixels is one short of 28 * 28 = 784.
    const struct {
        std::vector<unsigned char> byte;
        const char* messaggio;
    } casi[] = {
        {pgm("P2\n28 28\n255\n", cifra), "non è un PGM binario (P5)"},
        {pgm("P5\n28 27\n255\n", cifra), "deve essere 28x28"},
        {pgm("P5\n28 28\n0\n", cifra), "deve essere 28x28"},
        {pgm("P5\n28 28\n65535\n", cifra), "deve essere 28x28"},
        {pgm("P5\n28 28\n", {}), "deve essere 28x28"},
        {pgm("P5\n28 28\n255", cifra), "deve essere 28x28"},  // no blank before the pixels
        {pgm("P5\n28 28\n255\n", std::vector<uint8_t>(783, 1)), "finisce prima dei suoi 784 pixel"},
        {pgm("P5\n28 28\n100\n", cifra), "ha un pixel oltre il suo massimo"},
        {{}, "non è un PGM binario (P5)"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.messaggio);
        std::string uscita;
        EXPECT_EQ(classifica_pgm(cartella, caso.byte, uscita), 1);
        EXPECT_NE(uscita.find(caso.messaggio), std::string::npos) << uscita;
        // Result lines begin with "uscita", so finding none shows that the image was refused
        // before any answer was printed.
        EXPECT_EQ(uscita.find("uscita"), std::string::npos) << uscita;
    }
}

TEST(Esempi, StampaPesiStampaOgniPesoDelFile) {
    const ReteNeurale rete = rete_di_prova({3, 2}, 2, 5);
    CartellaTemporanea cartella;
    salvaReteNeurale(cartella / "rete.bin", rete);
    // Each entry begins with its newline instead of ending with it. That is why the comparison
    // adds a single "\n" at the end.
    std::string attesa;
    char riga[64];
    for (size_t i = 0; i < rete.layers.size(); ++i) {
        attesa += "\nLivello " + std::to_string(i);
        for (size_t j = 0; j < rete.layers[i].percettroni.size(); ++j) {
            attesa += "\n\tPercettrone " + std::to_string(j);
            const auto& pesi = rete.layers[i].percettroni[j].pesi;
            for (size_t k = 0; k < pesi.size(); ++k) {
                // %f prints six decimals, so this test checks the layout and the order of the
                // weights, not all of their bits.
                std::snprintf(riga, sizeof riga, "\n\t\tPeso %zu: %f", k, pesi[k]);
                attesa += riga;
            }
        }
    }
    std::string uscita;
    EXPECT_EQ(esegui(comando_del_programma(esempio("stampa_pesi")) + " " + cartella / "rete.bin", uscita), 0);
    EXPECT_EQ(uscita, attesa + "\n");

    // Without a file: the small network of seed 1.
    testing::internal::CaptureStdout();
    // Its output is taken from the library in memory, so the shape and seed here must remain those
    // the example uses when no file is given.
    stampa_pesi_rete(inizializza_rete_neurale_con_seme(3, 2, 2, 2, 1));
    const std::string piccola = testing::internal::GetCapturedStdout();
    EXPECT_EQ(esegui(comando_del_programma(esempio("stampa_pesi")), uscita), 0);
    EXPECT_EQ(uscita, piccola);
}

namespace {

// Runs the program with these arguments, its standard output on `uscita` (closed when -1) and
// SIGPIPE ignored; returns its exit status (-1 when it didn't exit) and what it printed on
// standard error.
int esegui_con_uscita(const std::vector<std::string>& argomenti, int uscita, std::string& errore) {
    int tubo[2];
    if (pipe(tubo) != 0) return -1;
    const pid_t figlio = fork();
    if (figlio == 0) {
        // An ignored signal stays ignored after exec. Writing to a pipe without a reader then
        // returns EPIPE to the program instead of killing it.
        signal(SIGPIPE, SIG_IGN);
        // The conditional picks the operation: a valid descriptor is copied onto 1, otherwise 1 is
        // closed. 126 marks a failed set-up and 127 below a program that couldn't be started, so
        // neither is mistaken for the 0 or 1 the tests expect.
        if (uscita >= 0 ? dup2(uscita, 1) != 1 : close(1) != 0) _exit(126);
        if (dup2(tubo[1], 2) != 2) _exit(126);
        sostituisci_con_il_programma(argomenti);
        // Reached only if the program wasn't started. _exit, unlike exit, doesn't flush the stdio
        // buffers the child inherited, which would print the parent's pending text twice.
        _exit(127);
    }
    // The parent must close its copy of the writing end, or the read loop would never see the end
    // of the pipe.
    close(tubo[1]);
    errore.clear();
    // Standard error is read to its end before waiting: a child that wrote more than the pipe
    // holds would otherwise block, with the parent blocked waiting for it.
    char blocco[4096];
    ssize_t letti;
    while ((letti = read(tubo[0], blocco, sizeof blocco)) > 0) errore.append(blocco, static_cast<size_t>(letti));
    close(tubo[0]);
    int stato = 0;
    // A failed fork is handled only here. In that case no child holds the pipe, so the loop above
    // ends at once and the function returns -1.
    if (figlio < 0 || waitpid(figlio, &stato, 0) != figlio) return -1;
    // A child killed by a signal has no exit status, and gives -1 too.
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
}

// The examples that print a result, each with inputs it runs on: the weight dump of a network
// large enough to take several writes, and the two classifiers.
struct EsempiCheStampano {
    CoppiaIdx coppia{campioni_di_prova(5)};
    // One command per element: the program's path, then its arguments, already split so that exec
    // can take them without a shell.
    std::vector<std::vector<std::string>> comandi;
    EsempiCheStampano() {
        const CartellaTemporanea& c = coppia.cartella;
        salvaReteNeurale(c / "grande.bin", rete_di_prova({40, 10}, 30, 4));
        salvaReteNeurale(c / "rete.bin", rete_di_prova({12, 10}, 784, 4));
        std::vector<unsigned char> cifra = {'P', '5', '\n', '2', '8', ' ', '2', '8', '\n', '2', '5', '5', '\n'};
        // The header's 13 bytes are followed by 784 pixels of value 9, within the maximum of 255.
        cifra.resize(cifra.size() + 784, 9);
        scrivi_file(c / "cifra.pgm", cifra);
        comandi = {
            // Training examples too: with little or nothing printed besides the network's lines
            // (0 epochs), and with their lines lost, nothing saved.
            {esempio("addestra_e_salva"), "7", "0", c / "salvata.bin", coppia.immagini, coppia.label},
            {esempio("addestra_e_salva"), "7", "1", c / "salvata.bin", coppia.immagini, coppia.label},
            {esempio("addestra_e_valuta"), "1", c / "valutata.bin", coppia.immagini, coppia.label,
             coppia.immagini, coppia.label},
            {esempio("addestra_e_valuta"), "0", c / "valutata.bin", coppia.immagini, coppia.label,
             coppia.immagini, coppia.label},
            {esempio("stampa_pesi"), "--help"},
            {esempio("stampa_pesi"), c / "grande.bin"},
            {esempio("stampa_pesi")},
            {esempio("classifica_idx"), c / "rete.bin", coppia.immagini, coppia.label},
            {esempio("classifica_pgm"), c / "rete.bin", c / "cifra.pgm"},
        };
    }
};

// Joins a command with spaces and no quoting. The result is used as a label in traces and also as
// a shell command line, so the arguments must hold no blanks or special characters, and an empty
// one would be lost.
std::string unito(const std::vector<std::string>& comando) {
    std::string testo;
    for (const std::string& parte : comando) testo += (testo.empty() ? "" : " ") + parte;
    return testo;
}

}  // namespace

// Output that is lost is a failure: a full disk, a closed standard output, a reader gone with
// SIGPIPE ignored. Each example says so with the program's message and exits with status 1.
TEST(Esempi, UnoStandardOutputCheNonSiPuoScrivereEUnErrore) {
    EsempiCheStampano esempi;
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    // With the only reading end closed, a write to the other end fails with EPIPE.
    close(tubo[0]);  // nobody will read
    // Opening /dev/full succeeds and its writes fail with ENOSPC, like a disk without space.
    const int pieno = open("/dev/full", O_WRONLY);
    ASSERT_GE(pieno, 0);
    // Each way of losing the output with the error code its message must carry. -1 is no
    // descriptor: it tells esegui_con_uscita to close standard output, and a write then gives
    // EBADF.
    const struct {
        const char* nome;
        int uscita;
        int codice;
    } uscite[] = {{"/dev/full", pieno, ENOSPC}, {"chiuso", -1, EBADF}, {"pipe senza lettore", tubo[1], EPIPE}};
    for (const auto& comando : esempi.comandi) {
        for (const auto& uscita : uscite) {
            SCOPED_TRACE(unito(comando) + ", standard output " + uscita.nome);
            std::string errore;
            EXPECT_EQ(esegui_con_uscita(comando, uscita.uscita, errore), 1);
            // The text is taken from strerror, so the test doesn't depend on the C library's exact
            // wording.
            EXPECT_EQ(errore, std::string("Errore nella scrittura dello standard output: ") + std::strerror(uscita.codice) + "\n");
            // Training examples must not save when their lines were lost. Both names are checked
            // for each command, since looking for a file the command never writes does no harm.
            EXPECT_FALSE(std::filesystem::exists(esempi.coppia.cartella / "salvata.bin"));
            EXPECT_FALSE(std::filesystem::exists(esempi.coppia.cartella / "valutata.bin"));
        }
        std::string errore;
        // The control: the same command with an output that accepts everything must succeed, which
        // shows that the failures above came from the output and not from the arguments.
        EXPECT_EQ(esegui_con_uscita(comando, open("/dev/null", O_WRONLY), errore), 0) << errore;
        // The control run of a training example does save. Its files must go before the next
        // command, whose checks would find them there; removing a name that doesn't exist isn't an
        // error.
        std::filesystem::remove(esempi.coppia.cartella / "salvata.bin");
        std::filesystem::remove(esempi.coppia.cartella / "valutata.bin");
    }
    close(pieno);
    close(tubo[1]);
}

// Each write to standard output fails in turn (strace's fault injection), standard output on a
// file: whichever it is, the example says so and exits with status 1.
TEST(Esempi, OgniScritturaDelloStandardOutputCheFallisceEUnErrore) {
    // strace may be absent or forbidden on a machine: the test is then skipped, with the reason as
    // its message.
    if (const std::string motivo = strace_non_utilizzabile(); !motivo.empty())
        GTEST_SKIP() << motivo;
    std::string uscita;
    EsempiCheStampano esempi;
    const CartellaTemporanea& c = esempi.coppia.cartella;
    for (const auto& comando : esempi.comandi) {
        SCOPED_TRACE(unito(comando));
        // Runs the command under strace, with an optional injection. The trace, the program's
        // standard output and its standard error go to three files, so strace's lines don't mix
        // with the message to be compared. Leak detection is off because LeakSanitizer doesn't
        // work under ptrace.
        auto esegui_tracciato = [&](const std::string& iniezione, std::string& errore) {
            const int stato = esegui("{ ASAN_OPTIONS=detect_leaks=0 strace -qq -o " + c / "traccia" +
                                         " -e trace=write " + iniezione + " " + unito(comando) + " >" + c / "uscita" +
                                         " 2>" + c / "errore; }",
                                     uscita);
            const auto scritto = leggi_file(c / "errore");
            errore.assign(scritto.begin(), scritto.end());
            return stato;
        };
        std::string errore;
        {
            // The first run injects nothing. It must succeed, and it leaves the trace from which
            // the writes are counted.
            ASSERT_EQ(esegui_tracciato("", errore), 0) << errore << uscita;
        }
        // Which of the writes (strace counts them all, a sanitizer's own among them) are those
        // to standard output.
        std::vector<int> volte;
        // Counted from 1 over all the writes, as strace's when= does. If the trace had a write to
        // descriptor 2 and then two to descriptor 1, volte would be 2 and 3.
        int scritture = 0;
        std::ifstream traccia(c / "traccia");
        for (std::string riga; std::getline(traccia, riga);) {
            if (riga.starts_with("write(")) ++scritture;
            // The comma matters: without it descriptors such as 10 or 12 would be taken for
            // standard output.
            if (riga.starts_with("write(1,")) volte.push_back(scritture);
        }
        // With no writes found, the loop below would run zero times and the test would pass
        // without checking anything.
        ASSERT_FALSE(volte.empty());
        if (comando.back().ends_with("grande.bin")) {
            EXPECT_GE(volte.size(), 3u) << "the dump should fill the buffer several times";
        }
        // One run for each write, with only that one failing. The numbers hold from run to run
        // because the command repeats the same writes up to the point of the injection.
        for (const int volta : volte) {
            SCOPED_TRACE("scrittura " + std::to_string(volta) + " di " + std::to_string(scritture));
            // A write that fails early must not be forgotten when later ones succeed, and the last
            // must not be lost at exit: both have to end in status 1.
            EXPECT_EQ(esegui_tracciato("-e inject=write:error=EIO:when=" + std::to_string(volta), errore), 1);
            EXPECT_EQ(errore, "Errore nella scrittura dello standard output: Input/output error\n");
        }
    }
}
