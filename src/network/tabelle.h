// The tables of the program's walk, checked against a network and made for one, saying on standard
// error why not: for the program's per-sample functions and its epoch.
#pragma once

#include <optional>

#include "classificatore/network/rete.h"

namespace classificatore {

// True when the table has one row per layer and one value per perceptron; otherwise prints the
// reason on standard error.
bool tabella_conforme(const ReteNeurale& rete, const TabellaLayer& tabella);

// tabella_per(), or nothing, after saying so on standard error, when memory runs out. A table
// takes a row index entry per layer and a float64 per perceptron: less than the network itself.
std::optional<TabellaLayer> nuova_tabella(const ReteNeurale& rete);

}  // namespace classificatore
