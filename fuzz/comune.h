// Shared by the fuzz targets: a finding is an abort with a reason, which libFuzzer reports
// together with the input that caused it.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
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

// A read-only stream over the bytes, of any length including none (fmemopen refuses some).
std::FILE* apri_in_memoria(std::span<const uint8_t>& byte);
