// The one check of a network's shape that every walk over a network relies on, and the tables a
// walk fills.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "classificatore/dataset/campioni.h"
#include "classificatore/errore.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// Pixels of the program's images (28 x 28): what layer 0 can read in the program's walk.
inline constexpr int32_t numero_pixel = 784;

// The shape of the library's networks, the one rule that crea_rete makes them by and that every
// function over samples (epoca_di_addestramento, valuta, classifica), the engine and the Python
// module take them by: at least one layer, at least 1 input, at least one perceptron in every
// layer; every perceptron of layer 0 reads every input, every perceptron of a later layer one
// output of each perceptron of the layer before.

// Why a network of `ingressi` inputs and layers of these widths would not have that shape, or
// nothing when it would.
std::optional<std::string> difetto_di_forma(int32_t ingressi, std::span<const int32_t> larghezze);

// Why the network doesn't have that shape with layer 0 reading `ingressi` inputs (for a network
// read from a file, ingressi_della_rete()), or nothing when it has.
std::optional<std::string> difetto_di_forma(const ReteNeurale& rete, int32_t ingressi);

// Why the quiet functions would refuse this network on these samples, or nothing when they take
// it: a network without that shape, one whose layer 0 doesn't read exactly campioni.ingressi
// pixels, or a label that names no output; `cosa` names the operation in the message.
Fallimento verifica_campioni(const ReteNeurale& rete, const Campioni& campioni, const char* cosa);

// Why the program's walk (the plain functions over the program's images of numero_pixel pixels)
// can't take the network, or nothing when it can. It takes every network of the library's shape
// whose layer 0 reads at most numero_pixel inputs, and more, as the program always did: each
// perceptron of layer 0 reads its own count of first pixels, at most numero_pixel, and a layer
// may have no perceptron. At least one layer, and one weight per perceptron of the layer before
// in every later layer, as above.
std::optional<std::string> difetto_di_forma(const ReteNeurale& rete);

}  // namespace classificatore
