#include "training/addestramento.h"

#include <cstdio>

#include "inference/sigmoidi.h"
#include "inference/softmax.h"
#include "network/forma.h"
#include "training/correzione.h"
#include "training/gradienti.h"

int32_t percentuale_corrette(int64_t corrette, int64_t totale) {
    // 64-bit, so that no dataset size can overflow corrette * 100.
    return totale == 0 ? 0 : static_cast<int32_t>(corrette * 100 / totale);
}

bool addestra(ReteNeurale& rete, const Dataset& dataset) {
    if (!rete_percorribile(rete)) return false;
    int64_t corrette = 0;
    for (const Immagine& campione : dataset.immagini) {
        const TabellaLayer A = elabora_sigmoidi(rete, campione);
        // The softmax overwrites its row, so it gets a second pass of its own (equal to A).
        TabellaLayer B = elabora_sigmoidi(rete, campione);
        const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
        if (previsione_softmax(B.back()) == campione.label) ++corrette;
        aggiorna_pesi(rete, A, D, campione);
    }
    std::printf("Risposte corrette: %d%%\n", percentuale_corrette(corrette, dataset.numero_immagini()));
    std::fflush(stdout);  // one line per epoch, seen as it comes even through a pipe
    return dataset.numero_immagini() > 0 && corrette == dataset.numero_immagini();
}

int32_t fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset, int32_t epoche_massime) {
    int32_t epoche = 0;
    while (epoche < epoche_massime) {
        ++epoche;
        if (addestra(rete, dataset)) break;
    }
    return epoche;
}
