#include "training/addestramento.h"

#include <cstdio>
#include <span>

#include "inference/sigmoidi.h"
#include "inference/softmax.h"
#include "network/forma.h"
#include "training/correzione.h"
#include "training/gradienti.h"
#include "training/squadra.h"

int32_t percentuale_corrette(int64_t corrette, int64_t totale) {
    // 64-bit, so that no dataset size can overflow corrette * 100.
    return totale == 0 ? 0 : static_cast<int32_t>(corrette * 100 / totale);
}

namespace {

// The plain epoch's loop over some samples; returns how many were predicted right.
int64_t addestra_campioni(ReteNeurale& rete, std::span<const Immagine> campioni) {
    int64_t corrette = 0;
    for (const Immagine& campione : campioni) {
        const TabellaLayer A = elabora_sigmoidi(rete, campione);
        // The softmax overwrites its row, so it gets a second pass of its own (equal to A).
        TabellaLayer B = elabora_sigmoidi(rete, campione);
        const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
        if (previsione_softmax(B.back()) == campione.label) ++corrette;
        aggiorna_pesi(rete, A, D, campione);
    }
    return corrette;
}

bool concludi_epoca(int64_t corrette, const Dataset& dataset) {
    std::printf("Risposte corrette: %d%%\n", percentuale_corrette(corrette, dataset.numero_immagini()));
    std::fflush(stdout);  // one line per epoch, seen as it comes even through a pipe
    return dataset.numero_immagini() > 0 && corrette == dataset.numero_immagini();
}

}  // namespace

bool addestra_semplice(ReteNeurale& rete, const Dataset& dataset) {
    if (!rete_percorribile(rete)) return false;
    return concludi_epoca(addestra_campioni(rete, dataset.immagini), dataset);
}

bool addestra(ReteNeurale& rete, const Dataset& dataset) {
    if (!rete_percorribile(rete)) return false;
    const std::span<const Immagine> campioni = dataset.immagini;
    const EsitoMotore esito = addestra_con_squadra(rete, campioni);
    // Whatever the team and the engine could not take, the plain functions do, from where it stopped.
    const int64_t corrette = esito.corrette + addestra_campioni(rete, campioni.subspan(esito.campioni));
    return concludi_epoca(corrette, dataset);
}

int32_t fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset, int32_t epoche_massime) {
    int32_t epoche = 0;
    while (epoche < epoche_massime) {
        ++epoche;
        if (addestra(rete, dataset)) break;
    }
    return epoche;
}
