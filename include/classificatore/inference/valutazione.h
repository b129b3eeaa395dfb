// A network's answers without training: one sample's class, every sample's class and output row,
// and the accuracy and confusion matrix over a set of samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "classificatore/dataset/campioni.h"
#include "classificatore/errore.h"
#include "classificatore/network/rete.h"

namespace classificatore {

struct Classificazione {
    int32_t classe = 0;           // as the program predicts: the largest softmax of the outputs
    std::vector<double> uscite;   // the output layer's sigmoids, before the softmax
};

// One sample's class and output row; layer 0 reads the first pixels. Refused when the network
// can't be walked or its layer 0 reads other than pixel.size() inputs.
Risultato<Classificazione> classifica(const ReteNeurale& rete, std::span<const uint8_t> pixel);
// The same for a sample of float64 values, read as they are; refused also when one is not finite.
Risultato<Classificazione> classifica(const ReteNeurale& rete, std::span<const double> valori);

struct Classificazioni {
    int32_t classi = 0;               // the network's outputs
    std::vector<int32_t> previsioni;  // the class of each sample, in order
    std::vector<double> uscite;       // numero x classi: sample i's output row from i * classi
};

// What classifica() gives each sample, bit for bit, on as many threads as the process may use, as
// valuta() predicts; the network is not changed. Refused as valuta() refuses (the labels are
// checked, though no answer reads them), or when memory runs out.
Risultato<Classificazioni> classifica(const ReteNeurale& rete, const Campioni& campioni);

struct Valutazione {
    int64_t corrette = 0, totale = 0;
    int32_t classi = 0;                 // the network's outputs
    std::vector<int64_t> confusione;    // classi x classi: [label * classi + predicted class]
    std::vector<int32_t> previsioni;    // the predicted class of each sample, in order

    double accuratezza() const { return totale == 0 ? 0.0 : static_cast<double>(corrette) / totale; }
    int64_t conteggio(int32_t label, int32_t classe) const {
        return confusione[static_cast<size_t>(label) * classi + classe];
    }
};

// The network's prediction of every sample, with the bits of the plain forward pass, on as many
// threads as the process may use; the network is not changed. Refused as epoca_di_addestramento()
// refuses (shape, pixel count, labels), or when memory runs out.
Risultato<Valutazione> valuta(const ReteNeurale& rete, const Campioni& campioni);

}  // namespace classificatore
