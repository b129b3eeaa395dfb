// The network records: a network is layers of perceptrons, each perceptron its weights and bias.
#pragma once

#include <cstdint>
#include <vector>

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

// One of the 101 values -1.0, -0.98, ..., 1.0, drawn from std::rand.
double randomico();
Percettrone inizializza_percettrone(int32_t numero_pesi);
Layer inizializza_layer(int32_t numero_percettroni, int32_t numero_pesi);
// Seeds std::srand from the clock, prints each layer's width and the weight count.
ReteNeurale inizializza_rete_neurale(int32_t numero_ingressi, int32_t numero_layer,
                                     int32_t larghezza_base, int32_t numero_uscite);
// The same with the seed given: the network the clock's version builds when the clock reads
// `seme` seconds (the seconds are truncated to 32 bits, as std::srand takes them).
ReteNeurale inizializza_rete_neurale_con_seme(int32_t numero_ingressi, int32_t numero_layer,
                                              int32_t larghezza_base, int32_t numero_uscite,
                                              uint32_t seme);

}  // namespace classificatore
