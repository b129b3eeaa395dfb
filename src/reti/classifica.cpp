// reti classifica: pictures of digits made into what the network was trained on, as MNIST was
// made, and classified one by one; or every image of an IDX file, on every CPU.
#include <cstdio>
#include <span>
#include <string>

#include "classificatore/dataset/cifra.h"
#include "classificatore/dataset/idx.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/weights/file_pesi.h"
#include "reti/comandi.h"
#include "reti/immagine.h"

namespace reti {

using namespace classificatore;

namespace {

// The classes valuta() predicts: an images file alone gives its samples the label 0, which no
// prediction reads; with its labels file the pair is read and checked as a pair.
Esito classifica_idx(const ReteNeurale& rete, const OpzioniClassifica& opzioni) {
    const auto insieme = opzioni.idx.etichette.empty()
                             ? leggi_idx_immagini(opzioni.idx.immagini)
                             : leggi_coppia(CoppiaIdx{opzioni.idx.immagini, opzioni.idx.etichette});
    if (!insieme) return fallisci(insieme.errore());
    auto valutazione = valuta(rete, insieme->campioni(), opzioni.fili);
    if (!valutazione) {
        Errore errore = valutazione.errore();
        if (errore.percorso.empty()) errore.percorso = opzioni.rete;
        return fallisci(errore);
    }
    for (const int32_t classe : valutazione->previsioni) std::printf("%d\n", classe);
    return uscita_scritta();
}

}  // namespace

Esito esegui_classifica(const OpzioniClassifica& opzioni) {
    const auto rete = leggi_rete(opzioni.rete);
    if (!rete) return fallisci(rete.errore());
    if (!opzioni.idx.immagini.empty()) return classifica_idx(*rete, opzioni);
    for (const std::string& file : opzioni.file_immagini) {
        const auto grigi = leggi_immagine(file);
        if (!grigi) return fallisci(grigi.errore());
        auto cifra = cifra_come_mnist(grigi->livelli.data(), grigi->larghezza, grigi->altezza);
        if (!cifra) {
            Errore errore = cifra.errore();
            errore.percorso = file;
            return fallisci(errore);
        }
        auto classificazione = classifica(*rete, std::span<const uint8_t>(*cifra));
        if (!classificazione) {
            Errore errore = classificazione.errore();
            if (errore.percorso.empty()) errore.percorso = opzioni.rete;
            return fallisci(errore);
        }
        std::printf("%s: %d; uscite:", file.c_str(), classificazione->classe);
        for (const double uscita : classificazione->uscite) std::printf(" %.6f", uscita);
        std::printf("\n");
        if (opzioni.mostra) std::fputs(come_testo(*cifra).c_str(), stdout);
        if (uscita_scritta() != riuscito) return fallito;
    }
    return riuscito;
}

}  // namespace reti
