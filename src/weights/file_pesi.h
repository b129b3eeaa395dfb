// The weight file: a packed image of a network's counts, weights and biases, in host byte order
// with no header. int32 layer count; per layer its int32 perceptron count; per perceptron its
// int32 weight count, its float64 weights and its float64 bias.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/rete.h"

namespace classificatore {

// Writes the network where opening the path for writing would: through symbolic links to their
// target, in place on a device or a pipe. A regular file is replaced by a whole new one that
// keeps its owner, group and mode, so that a failure never leaves a truncated file where a good
// one stood; a file with other hard links, or one this process may write but not replace, is
// overwritten in place. On failure prints the reason with perror ("Errore nell'apertura del
// file", "Errore nella scrittura del file") and ends the process with status 1.
void salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete);

// Reads a network from the path. On failure prints the reason with perror and returns nothing.
// Bytes after the last bias are ignored.
std::optional<ReteNeurale> caricaReteNeurale(const std::string& percorso);

// The bytes of the weight file of a network.
std::vector<unsigned char> codifica_rete(const ReteNeurale& rete);

enum class ErroreLettura { nessuno, file_corto, conteggio_negativo, lettura_fallita };

struct ReteLetta {
    std::optional<ReteNeurale> rete;
    ErroreLettura errore = ErroreLettura::nessuno;
};

// Decodes the bytes of a weight file. The whole structure is checked before anything is
// allocated, then every array is allocated once at its exact size.
ReteLetta decodifica_rete(std::span<const unsigned char> byte);

// A regular file is sized before it is read and may be of any size. A pipe or a device can only
// be sized by reading it: past this many bytes it is refused.
inline constexpr size_t dimensione_massima_file_pesi = size_t{1} << 30;

}  // namespace classificatore
