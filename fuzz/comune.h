// Shared by the fuzz targets: a finding is an abort with a reason, which libFuzzer reports
// together with the input that caused it.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "classificatore/network/rete.h"

using namespace classificatore;

// The reason goes to the sanitizers' report stream: the runs close standard error
// (-close_fd_mask) to silence the program's own messages, and libFuzzer keeps only that stream.
#define VERIFICA_TESTO_(riga) #riga
#define VERIFICA_RIGA_(riga) VERIFICA_TESTO_(riga)
#define VERIFICA(condizione)                                                               \
    do {                                                                                   \
        if (!(condizione)) {                                                               \
            __sanitizer_report_error_summary(__FILE__ ":" VERIFICA_RIGA_(__LINE__)          \
                                             ": verifica fallita: " #condizione);          \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The IDX targets' input (fuzz/crea-semi writes it): the images file's length, 4 bytes little-endian,
// then that many bytes of images file (or what there is), then the labels file. Nothing when the
// input is too short to hold the length.
struct CoppiaIdx {
    std::span<const uint8_t> immagini, label;
};
inline bool dividi_coppia(const uint8_t* dati, size_t dimensione, CoppiaIdx& coppia) {
    if (dimensione < 4) return false;
    const size_t resto = dimensione - 4;
    const size_t byte_immagini =
        std::min<size_t>(resto, uint32_t{dati[0]} | uint32_t{dati[1]} << 8 |
                                    uint32_t{dati[2]} << 16 | uint32_t{dati[3]} << 24);
    coppia.immagini = {dati + 4, byte_immagini};
    coppia.label = {dati + 4 + byte_immagini, resto - byte_immagini};
    return true;
}

// The bits of every weight and bias and the counts around them, so that two networks compare
// equal exactly when they are the same, NaNs included.
inline std::vector<uint64_t> impronta(const ReteNeurale& rete) {
    std::vector<uint64_t> parole{rete.layers.size()};
    auto aggiungi = [&parole](double valore) {
        uint64_t parola;
        std::memcpy(&parola, &valore, sizeof parola);
        parole.push_back(parola);
    };
    for (const Layer& layer : rete.layers) {
        parole.push_back(layer.percettroni.size());
        for (const Percettrone& percettrone : layer.percettroni) {
            parole.push_back(percettrone.pesi.size());
            for (double peso : percettrone.pesi) aggiungi(peso);
            aggiungi(percettrone.bias);
        }
    }
    return parole;
}

// The path of a memory file that holds the bytes; one per name (descrittore, -1 at first), reused
// from input to input.
std::string file_in_memoria(int& descrittore, std::span<const uint8_t> byte);

// A read-only stream over the bytes, of any length including none (fmemopen refuses some).
std::FILE* apri_in_memoria(std::span<const uint8_t>& byte);
