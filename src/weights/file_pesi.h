// The weight file: a packed image of a network's counts, weights and biases, in host byte order
// with no header. int32 layer count; per layer its int32 perceptron count; per perceptron its
// int32 weight count, its float64 weights and its float64 bias.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/rete.h"

// Writes the network to the path, by way of a temporary file beside it that replaces the path
// only once it is whole, so a failure never leaves a truncated file where a good one stood. On
// failure prints the reason with perror and ends the process with status 1.
void salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete);

// Reads a network from the path. On failure prints the reason with perror and returns nothing.
// Bytes after the last bias are ignored.
std::optional<ReteNeurale> caricaReteNeurale(const std::string& percorso);

// The bytes of the weight file of a network.
std::vector<unsigned char> codifica_rete(const ReteNeurale& rete);

enum class ErroreLettura { nessuno, file_corto, conteggio_negativo };

struct ReteLetta {
    std::optional<ReteNeurale> rete;
    ErroreLettura errore = ErroreLettura::nessuno;
};

// Decodes the bytes of a weight file. Every count is checked against the bytes that remain
// before anything is allocated for it.
ReteLetta decodifica_rete(std::span<const unsigned char> byte);

// Weight files larger than this are refused rather than read into memory.
inline constexpr size_t dimensione_massima_file_pesi = size_t{1} << 30;
