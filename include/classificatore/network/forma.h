// The one check of a network's shape that every walk over a network relies on, and the tables a
// walk fills.
#pragma once

#include <optional>
#include <string>

#include "classificatore/dataset/campioni.h"
#include "classificatore/errore.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// Pixels that layer 0 can read.
inline constexpr int32_t numero_pixel = 784;

// Why the network can't be walked, or nothing when it can: it needs at least one layer, at most
// 784 weights per perceptron of layer 0, and in every later layer exactly one weight per
// perceptron of the layer before.
std::optional<std::string> difetto_di_forma(const ReteNeurale& rete);
// The same with layer 0 reading at most pixel_massimi inputs.
std::optional<std::string> difetto_di_forma(const ReteNeurale& rete, int32_t pixel_massimi);

// Why the quiet functions would refuse this network on these samples, or nothing when they take
// it: a network that can't be walked, layer 0 perceptrons that don't read exactly
// campioni.ingressi pixels, or a label that names no output; `cosa` names the operation in the
// message.
Fallimento verifica_campioni(const ReteNeurale& rete, const Campioni& campioni, const char* cosa);

// True when the network can be walked; otherwise prints the reason on standard error (the
// memory message of nuova_tabella() when there is no memory to say more).
bool rete_percorribile(const ReteNeurale& rete);

// True when the table has one row per layer and one value per perceptron; otherwise prints the
// reason on standard error.
bool tabella_conforme(const ReteNeurale& rete, const TabellaLayer& tabella);

// tabella_per(), or nothing, after saying so on standard error, when memory runs out. A table
// takes a row index entry per layer and a float64 per perceptron: less than the network itself.
std::optional<TabellaLayer> nuova_tabella(const ReteNeurale& rete);

}  // namespace classificatore
