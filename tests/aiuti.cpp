/*
 * Gives the tests their inputs and the means to run programs. Samples and networks come from
 * seeds, so a test that fails can be run again on the same data; the IDX builders turn samples
 * into file bytes that scrivi_file puts in a temporary directory. Results are compared as bits:
 * bit_della_rete flattens a network in a fixed order and primo_diverso finds where two such lists
 * part. The process helpers clean up in destructors, so that a test that returns early leaves no
 * child or directory behind, and commands go through the emulator where one is configured.
 */
#include "aiuti.h"
#include "classificatore/programma/dataset.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace classificatore;

// Set for test_classificatore by CMakeLists.txt; the other programs built with these helpers
// start no program of the project.
#ifndef CLASSIFICATORE_EMULATORE
#define CLASSIFICATORE_EMULATORE ""
#endif
#ifndef CLASSIFICATORE_FAKETIME
#define CLASSIFICATORE_FAKETIME ""
#endif

// The action is reset before the signal is unblocked: one already pending is delivered at the
// unblocking, and must meet the default action, not a handler inherited from the test. An ignored
// signal and the mask both survive exec, so a program started afterwards would inherit them too.
void segnale_predefinito(int segnale) {
    signal(segnale, SIG_DFL);
    sigset_t maschera;
    sigemptyset(&maschera);
    sigaddset(&maschera, segnale);
    sigprocmask(SIG_UNBLOCK, &maschera, nullptr);
}

Figlio::~Figlio() {
    // A pid of 0 or -1 would make kill address a whole group of processes, and a pid already
    // reaped may belong to another process by now. The wait after SIGKILL keeps a zombie from
    // being left.
    if (pid > 0 && !raccolto) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int Figlio::aspetta() {
    int stato = 0;
    waitpid(pid, &stato, 0);
    raccolto = true;
    // An exit status lies in 0 to 255, so -1 can't be mistaken for one.
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
}

CartellaTemporanea::CartellaTemporanea() {
    // mkdtemp writes the name it chose over the X's, so the template must be a modifiable string
    // of our own.
    std::string modello = (std::filesystem::temp_directory_path() / "classificatore-XXXXXX").string();
    if (!mkdtemp(modello.data())) throw std::runtime_error("mkdtemp");
    percorso = modello;
}

CartellaTemporanea::~CartellaTemporanea() {
    std::error_code errore;
    // The overload with an error code doesn't throw on a file it can't remove; an exception
    // leaving a destructor would end the whole test program.
    std::filesystem::remove_all(percorso, errore);
}

void scrivi_file(const std::string& percorso, const std::vector<unsigned char>& byte) {
    std::ofstream file(percorso, std::ios::binary);
    file.write(reinterpret_cast<const char*>(byte.data()), static_cast<std::streamsize>(byte.size()));
}

// A file that can't be opened gives no bytes, as an empty one does.
std::vector<unsigned char> leggi_file(const std::string& percorso) {
    std::ifstream file(percorso, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> file_immagini_idx(const std::vector<Immagine>& campioni) {
    std::vector<unsigned char> byte = {0, 0, 8, 3, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 28};
    // The count is big-endian and its last byte alone is filled, so the header tells the true
    // number up to 255 samples: 300 would be written as 44.
    byte[7] = static_cast<unsigned char>(campioni.size());
    for (const Immagine& campione : campioni)
        byte.insert(byte.end(), std::begin(campione.pixel), std::end(campione.pixel));
    return byte;
}

std::vector<unsigned char> file_label_idx(const std::vector<Immagine>& campioni) {
    std::vector<unsigned char> byte = {0, 0, 8, 1, 0, 0, 0, 0};
    byte[7] = static_cast<unsigned char>(campioni.size());
    for (const Immagine& campione : campioni) byte.push_back(campione.label);
    return byte;
}

Immagine campione_di_prova(uint8_t label, int seme) {
    Immagine campione{};
    campione.label = label;
    // With seme 1 the first lit pixel is i = 4, of value (31 + 28) % 256 = 59, then i = 9 with 94.
    // A fifth of the pixels are chosen, and the rest keep the zero of the initialisation.
    for (int i = 0; i < 784; ++i)
        if ((i + seme) % 5 == 0) campione.pixel[i] = static_cast<uint8_t>((seme * 31 + i * 7) % 256);
    return campione;
}

// From the library's generator, which draws glibc's std::rand on every C runtime (musl's, under
// emscripten, draws others).
ReteNeurale rete_di_prova(const std::vector<int32_t>& larghezze, int32_t ingressi, unsigned seme) {
    // The order of the draws is part of the result: layer by layer, each perceptron's weights and
    // then its bias. Drawing in another order would give another network for the same seed.
    Generatore generatore(seme);
    ReteNeurale rete;
    for (int32_t larghezza : larghezze) {
        Layer layer;
        layer.percettroni.resize(static_cast<size_t>(larghezza));
        for (Percettrone& percettrone : layer.percettroni) {
            percettrone.pesi.resize(static_cast<size_t>(ingressi));
            for (double& peso : percettrone.pesi) peso = randomico(generatore);
            percettrone.bias = randomico(generatore);
        }
        rete.layers.push_back(std::move(layer));
        // A layer has as many inputs as the one before has perceptrons: widths {3, 2} on 4 inputs
        // give 3 perceptrons of 4 weights, then 2 of 3.
        ingressi = larghezza;
    }
    return rete;
}

std::vector<uint64_t> bit_della_rete(const ReteNeurale& rete) {
    std::vector<uint64_t> bit;
    auto aggiungi = [&bit](double valore) {
        uint64_t parola;
        // Compared as doubles, 0.0 and -0.0 would pass for equal and a NaN would differ from
        // itself.
        std::memcpy(&parola, &valore, sizeof parola);
        bit.push_back(parola);
    };
    for (const Layer& layer : rete.layers)
        for (const Percettrone& percettrone : layer.percettroni) {
            // Weights first, then the bias, so an index from primo_diverso can be traced back:
            // with 4 inputs a perceptron takes 5 words, and index 7 is weight 2 of perceptron 1.
            for (double peso : percettrone.pesi) aggiungi(peso);
            aggiungi(percettrone.bias);
        }
    return bit;
}

// The output is read to its end before pclose, since closing the pipe earlier would cut off a
// command still writing. The result is -1 when the pipe can't be opened or the shell doesn't exit
// normally.
int esegui(const std::string& comando, std::string& uscita) {
    std::FILE* tubo = popen((comando + " 2>&1").c_str(), "r");
    if (!tubo) return -1;
    uscita.clear();
    char blocco[4096];
    size_t letti;
    while ((letti = std::fread(blocco, 1, sizeof blocco, tubo)) > 0) uscita.append(blocco, letti);
    const int stato = pclose(tubo);
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
}

int64_t primo_diverso(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    return -1;
}

Immagine uniforme(uint8_t label, uint8_t valore) {
    Immagine campione{};
    campione.label = label;
    for (uint8_t& pixel : campione.pixel) pixel = valore;
    return campione;
}

Immagine a_caso(uint8_t label, unsigned seme) {
    Generatore generatore(seme);
    Immagine campione{};
    campione.label = label;
    // A first draw decides whether the pixel is lit and a second gives its value, so a lit pixel
    // uses two draws and a dark one uses one.
    for (uint8_t& pixel : campione.pixel) pixel = generatore.estrai() % 3 == 0 ? generatore.estrai() % 256 : 0;
    return campione;
}

Dataset dataset_misto() {
    Dataset dataset;
    // Seeds 1 to 6 shift which pixels are lit; 1 and 6 light the same ones, with values 155 apart
    // modulo 256.
    for (int i = 0; i < 6; ++i) dataset.immagini.push_back(campione_di_prova(i % 10, i + 1));
    dataset.immagini.push_back(uniforme(3, 0));
    dataset.immagini.push_back(uniforme(7, 255));
    dataset.immagini.push_back(a_caso(1, 5));
    dataset.immagini.push_back(campione_di_prova(12, 9));
    return dataset;
}

std::optional<Dataset> primi_campioni_mnist(const std::filesystem::path& mnist, size_t quanti) {
    const auto immagini = mnist / "t10k-images.idx3-ubyte";
    const auto label = mnist / "t10k-labels.idx1-ubyte";
    if (!std::filesystem::exists(immagini) || !std::filesystem::exists(label)) return {};
    auto dataset = get_dataset(immagini.c_str(), label.c_str());
    // An empty dataset, unlike no dataset, lets a test tell files that are there but can't be read
    // from files that aren't installed.
    if (!dataset) return Dataset{};
    if (dataset->immagini.size() > quanti) dataset->immagini.resize(quanti);
    return dataset;
}

bool sotto_emulatore() { return CLASSIFICATORE_EMULATORE[0] != '\0'; }

std::string comando_del_programma(const std::string& percorso) {
    return sotto_emulatore() ? std::string(CLASSIFICATORE_EMULATORE) + " " + percorso : percorso;
}

void sostituisci_con_il_programma(const std::vector<std::string>& argomenti) {
    std::vector<std::string> comando = argomenti;
    // The word "sh" fills $0, so "$@" starts at the program's path: {"/p", "-x"} runs the emulator
    // with /p and -x, each still one argument. The shell's own exec keeps the process id, so
    // signals and waits of the parent reach the emulator.
    if (sotto_emulatore())  // the shell splits the emulator's command line, exec keeps the rest
        comando.insert(comando.begin(), {"/bin/sh", "-c",
                                         std::string("exec ") + CLASSIFICATORE_EMULATORE + " \"$@\"",
                                         "sh"});
    // The pointers lead into the strings of comando, which must not change from here until execv.
    std::vector<char*> argv;
    for (std::string& argomento : comando) argv.push_back(argomento.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
}

std::string libreria_faketime() { return CLASSIFICATORE_FAKETIME; }

std::string strace_non_utilizzabile() {
    if (sotto_emulatore())
        return "saltato sotto emulazione: strace seguirebbe le chiamate di sistema "
               "dell'emulatore, che non sono quelle del programma";
    std::string uscita;
    // Tracing a trivial command for real finds both a missing strace and a forbidden trace; its
    // output, added to the reason, tells which.
    if (esegui("strace -o /dev/null true", uscita) != 0)
        return "saltato: strace non c'è o non può tracciare qui (pacchetto Debian strace): " + uscita;
    return "";
}
