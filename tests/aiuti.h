// Shared helpers of the tests: temporary directories, files, small networks and samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

using namespace classificatore;

// A fresh directory that is removed with everything in it when the object goes.
struct CartellaTemporanea {
    std::filesystem::path percorso;
    CartellaTemporanea();
    ~CartellaTemporanea();
    CartellaTemporanea(const CartellaTemporanea&) = delete;
    CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;
    std::string operator/(const std::string& nome) const { return (percorso / nome).string(); }
};

// In a child the test made: the signal's default action, unblocked, whatever disposition and mask
// the test ran with (an alarm that must end a child that hangs, a Ctrl-C the child must see).
void segnale_predefinito(int segnale);

// A child process that is killed and reaped however the test ends, unless aspetta() reaped it.
struct Figlio {
    int pid;
    bool raccolto = false;
    ~Figlio();
    // Waits for it: its exit status, -1 when a signal ended it.
    int aspetta();
};

void scrivi_file(const std::string& percorso, const std::vector<unsigned char>& byte);
std::vector<unsigned char> leggi_file(const std::string& percorso);

// IDX images and labels files: the headers (16 and 8 bytes, contents irrelevant) followed by the
// given pixel and label bytes.
std::vector<unsigned char> file_immagini_idx(const std::vector<Immagine>& campioni);
std::vector<unsigned char> file_label_idx(const std::vector<Immagine>& campioni);

// A sample whose pixel i is (seme * 31 + i * 7) % 256 where (i + seme) % 5 == 0, else 0: sparse,
// like MNIST.
Immagine campione_di_prova(uint8_t label, int seme);

// A network of this shape with weights and biases drawn from std::rand after srand(seme).
ReteNeurale rete_di_prova(const std::vector<int32_t>& larghezze, int32_t ingressi, unsigned seme);

// The bits of every weight and bias, for exact comparison (NaNs included).
std::vector<uint64_t> bit_della_rete(const ReteNeurale& rete);

// The first index at which the two differ (0 when their sizes do), or -1.
int64_t primo_diverso(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

// Every pixel of this value.
Immagine uniforme(uint8_t label, uint8_t valore);
// About a third of the pixels lit at random after srand(seme).
Immagine a_caso(uint8_t label, unsigned seme);
// The first samples of the MNIST test set installed in this directory (no sample when it can't be
// read, fewer when it holds fewer); nothing when it isn't installed.
std::optional<Dataset> primi_campioni_mnist(const std::filesystem::path& mnist, size_t quanti);

// Sparse and dense samples, all-black and all-white ones, and a label no output has.
Dataset dataset_misto();

// Runs a shell command with standard output and error joined; returns the exit status.
int esegui(const std::string& comando, std::string& uscita);

// The project's programs run through an emulator where the tests do (a cross build: CMake's
// CMAKE_CROSSCOMPILING_EMULATOR, qemu-user), since this machine's kernel may not run them itself.
bool sotto_emulatore();

// Why strace can't inject failures into this test's programs (they run under an emulator, or
// strace is missing or may not trace here); empty when it can.
std::string strace_non_utilizzabile();
// The shell command that runs the program at this path, through the emulator if any.
std::string comando_del_programma(const std::string& percorso);
// Replaces this process with the program (argomenti[0] its path) through the emulator if any;
// returns only when that fails.
void sostituisci_con_il_programma(const std::vector<std::string>& argomenti);
// libfaketime built for the processor of the tests, where Debian installs it for its triplet.
std::string libreria_faketime();
