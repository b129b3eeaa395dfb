// The network records: a network is layers of perceptrons, each perceptron its weights and bias.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "classificatore/classificatore.h"
#include "classificatore/errore.h"

namespace classificatore {

struct Percettrone {
    std::vector<double> pesi;  // one weight per input, in input order
    double bias = 0.0;
    int32_t numero_pesi() const { return static_cast<int32_t>(pesi.size()); }
};

struct Layer {
    std::vector<Percettrone> percettroni;
    int32_t numero_percettroni() const { return static_cast<int32_t>(percettroni.size()); }
};

// Layer 0 reads the pixels, layer l >= 1 reads the outputs of layer l-1, the last layer gives
// one output per class.
struct ReteNeurale {
    std::vector<Layer> layers;
    int32_t numero_layer() const { return static_cast<int32_t>(layers.size()); }
};

// One float64 per perceptron, addressed as tabella[l][k]: activations or error terms.
using TabellaLayer = std::vector<std::vector<double>>;

// A table shaped like the network, every value 0.0.
TabellaLayer tabella_per(const ReteNeurale& rete);

// A pseudo-random generator whose state is the caller's: from the same seed it draws exactly what
// glibc's std::rand draws after std::srand(seme) (its additive feedback generator of 31 words),
// on every C runtime and in every thread.
struct Generatore {
    std::array<int32_t, 31> stato{};
    int32_t avanti = 3, indietro = 0;  // the two taps into stato

    explicit Generatore(uint32_t seme);
    int32_t estrai();  // the next draw, 0 to 2^31 - 1
};

// One of the 101 values -1.0, -0.98, ..., 1.0, from the generator's next draw.
double randomico(Generatore& generatore);

// The widths of the program's rule: layer i < numero_layer - 1 has larghezza_base times
// (numero_layer - i) / numero_layer perceptrons, truncated; the last one numero_uscite. Refused
// ("Forma della rete non valida", with the reason) when no network could have them: no layer, a
// layer of fewer than 1 perceptron, or more than 2147483647 weights between the layers alone, as
// crea_rete refuses. So a count of layers that would take all memory (2147483647) is refused at
// once, and the widths given are never more than about a hundred thousand.
Risultato<std::vector<int32_t>> larghezze_del_programma(int32_t numero_layer, int32_t larghezza_base,
                                                        int32_t numero_uscite);
// Those of the program's network: 256, 230, 204, 179, 153, 128, 102, 76, 51, 10.
std::vector<int32_t> larghezze_del_programma();

// A network of any shape, quiet: layer 0 reads numero_ingressi inputs, layer i has larghezze[i]
// perceptrons, each reading every output of the layer before; weights and biases drawn from a
// Generatore seeded with `seme`, in the order the program draws them, so that the program's
// shape with the clock's seconds as seed is the program's network. Refused when there are no
// layers, an input count or width below 1, more than 2^31 - 1 weights in all, or no memory.
Risultato<ReteNeurale> crea_rete(int32_t numero_ingressi, std::span<const int32_t> larghezze,
                                 uint32_t seme);

// The inputs of layer 0: the weight count of its first perceptron, 0 for a network without one.
int32_t ingressi_della_rete(const ReteNeurale& rete);

}  // namespace classificatore
