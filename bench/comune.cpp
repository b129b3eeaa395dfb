/*
 * Gives the benchmarks one repeatable starting network, the test images, and an exact comparison,
 * so that different ways of training can start equal and be checked against each other.
 */
#include "classificatore/programma/dataset.h"
#include "classificatore/programma/rete.h"
#include "comune.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace classificatore;

ReteNeurale rete_del_programma() {
    // Reseeds the process-wide rand() at each call, so any sequence the caller had under way
    // restarts too.
    std::srand(2026);
    ReteNeurale rete;
    int32_t ingressi = ingressi_del_programma;
    for (int32_t larghezza : larghezze_del_programma()) {
        rete.layers.push_back(inizializza_layer(larghezza, ingressi));
        ingressi = larghezza;
    }
    return rete;
}

std::optional<Dataset> mnist() {
    for (const std::filesystem::path& cartella :
         {std::filesystem::path("mnist"), std::filesystem::path(CLASSIFICATORE_SORGENTI) / "mnist"}) {
        if (!std::filesystem::exists(cartella / "t10k-images.idx3-ubyte")) continue;
        auto dataset = get_dataset((cartella / "t10k-images.idx3-ubyte").c_str(),
                                   (cartella / "t10k-labels.idx1-ubyte").c_str());
        // A folder whose files fail to load or hold no images falls through to the next one.
        if (dataset && dataset->numero_immagini() > 0) return dataset;
    }
    return std::nullopt;
}

bool stessi_bit(const ReteNeurale& a, const ReteNeurale& b) {
    // The loops take their bounds from a alone, so a smaller b would be read out of range.
    for (size_t l = 0; l < a.layers.size(); ++l)
        for (size_t k = 0; k < a.layers[l].percettroni.size(); ++k) {
            const Percettrone& pa = a.layers[l].percettroni[k];
            const Percettrone& pb = b.layers[l].percettroni[k];
            // Unlike ==, memcmp tells 0.0 from -0.0 and accepts a NaN with identical bits.
            if (std::memcmp(&pa.bias, &pb.bias, sizeof(double)) != 0 ||
                std::memcmp(pa.pesi.data(), pb.pesi.data(), pa.pesi.size() * sizeof(double)) != 0)
                return false;
        }
    return true;
}
