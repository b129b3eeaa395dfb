// Classifies one 28x28 grey image given as a binary PGM file (P5) with a network read from a
// weight file. Prints, for each output, its sigmoid, its softmax value and the threshold answer
// (yes when the sigmoid is at least 0.5), then the digit of the largest softmax value.
//
//   classifica_pgm WEIGHTS IMAGE.pgm
//   e.g. build/release/examples/classifica_pgm rete_pesi.bin cifra.pgm
//
// As in MNIST, 0 is the background and the largest grey value the ink: a digit drawn black on
// white must be inverted first (e.g. pnminvert from netpbm). Values are printed in the shortest
// form that reads back to the same float64. Status 1 when an input can't be used (the message
// names the file) or standard output can't be written; status 2 with the usage line for wrong
// arguments (argomenti.h).
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <classificatore/dataset/dataset.h>
#include <classificatore/inference/softmax.h>
#include <classificatore/programma/addestramento.h>
#include <classificatore/programma/forma.h>
#include <classificatore/programma/sigmoidi.h>
#include <classificatore/weights/file_pesi.h>

#include "argomenti.h"

using namespace classificatore;

namespace {

// A PGM header field: a decimal number after blanks and '#' comments. -1 when there is none.
long numero_pgm(const std::vector<char>& byte, size_t& posizione) {
    while (posizione < byte.size()) {
        const char c = byte[posizione];
        if (c == '#') {
            while (posizione < byte.size() && byte[posizione] != '\n') ++posizione;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++posizione;
        } else {
            break;
        }
    }
    long valore = -1;
    const char* inizio = byte.data() + posizione;
    const auto [fine, errore] = std::from_chars(inizio, byte.data() + byte.size(), valore);
    if (errore != std::errc{}) return -1;
    posizione += static_cast<size_t>(fine - inizio);
    return valore;
}

// The image as a sample with label 0, its grey values scaled to 0..255; nothing, after saying
// why on standard error, unless the file is a 28x28 P5 PGM with one byte per pixel.
std::optional<Immagine> leggi_pgm(const char* percorso) {
    std::ifstream file(percorso, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "Non riesco ad aprire %s\n", percorso);
        return std::nullopt;
    }
    // A 28x28 image is under 1 KB; reading at most 64 KB bounds what a wrong file can cost.
    std::vector<char> byte(65536);
    file.read(byte.data(), static_cast<std::streamsize>(byte.size()));
    byte.resize(static_cast<size_t>(file.gcount()));
    size_t posizione = 2;
    if (byte.size() < 2 || byte[0] != 'P' || byte[1] != '5') {
        std::fprintf(stderr, "%s non è un PGM binario (P5)\n", percorso);
        return std::nullopt;
    }
    const long larghezza = numero_pgm(byte, posizione);
    const long altezza = numero_pgm(byte, posizione);
    const long massimo = numero_pgm(byte, posizione);
    // The header ends with one blank after the maximum; the pixels follow.
    const bool spazio = posizione < byte.size() && std::isspace(static_cast<unsigned char>(byte[posizione]));
    if (larghezza != 28 || altezza != 28 || massimo < 1 || massimo > 255 || !spazio) {
        std::fprintf(stderr, "%s deve essere 28x28 con valori massimi fino a 255\n", percorso);
        return std::nullopt;
    }
    ++posizione;
    if (byte.size() - posizione < sizeof(Immagine::pixel)) {
        std::fprintf(stderr, "%s finisce prima dei suoi 784 pixel\n", percorso);
        return std::nullopt;
    }
    Immagine campione{};
    for (size_t i = 0; i < sizeof(campione.pixel); ++i) {
        const auto grigio = static_cast<unsigned char>(byte[posizione + i]);
        if (grigio > massimo) {
            std::fprintf(stderr, "%s ha un pixel oltre il suo massimo\n", percorso);
            return std::nullopt;
        }
        campione.pixel[i] = static_cast<uint8_t>((grigio * 255 + massimo / 2) / massimo);
    }
    return campione;
}

std::string in_breve(double valore) {
    std::array<char, 32> testo{};
    const auto fine = std::to_chars(testo.data(), testo.data() + testo.size(), valore).ptr;
    return std::string(testo.data(), fine);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* uso = "uso: classifica_pgm PESI IMMAGINE.pgm";
    if (const auto stato = esempi::aiuto_o_opzione(argc, argv, uso)) return *stato;
    if (argc != 3) return esempi::argomenti_sbagliati(uso);
    const auto rete = leggi_rete(argv[1]);
    if (!rete) {
        std::fprintf(stderr, "%s\n", rete.errore().messaggio().c_str());
        return 1;
    }
    if (!rete_percorribile(*rete)) return 1;
    const auto campione = leggi_pgm(argv[2]);
    if (!campione) return 1;

    const TabellaLayer attivazioni = elabora_sigmoidi(*rete, *campione);
    const std::vector<double>& sigmoidi = attivazioni.back();
    std::vector<double> probabilita = sigmoidi;
    const int32_t cifra = previsione_softmax(probabilita);
    for (size_t k = 0; k < sigmoidi.size(); ++k)
        std::printf("uscita %zu: sigmoide %s, softmax %s, %s\n", k, in_breve(sigmoidi[k]).c_str(),
                    in_breve(probabilita[k]).c_str(), previsione(sigmoidi[k]) ? "sì" : "no");
    std::printf("Cifra: %d\n", cifra);
    return uscita_scritta() ? 0 : 1;  // a result that can't be written is a failure; it says why
}
