#include "training/addestramento.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "inference/sigmoidi.h"
#include "inference/softmax.h"
#include "network/forma.h"
#include "training/correzione.h"
#include "training/gradienti.h"
#include "training/squadra.h"

namespace classificatore {

int32_t percentuale_corrette(int64_t corrette, int64_t totale) {
    // 64-bit, so that no dataset size can overflow corrette * 100.
    return totale == 0 ? 0 : static_cast<int32_t>(corrette * 100 / totale);
}

bool uscita_scritta() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    const int errore = errno;
    std::fprintf(stderr, "Errore nella scrittura dello standard output: %s\n",
                 errore != 0 ? std::strerror(errore) : "motivo sconosciuto");
    return false;
}

namespace {

// The three tables of a sample, allocated once for the whole epoch: once they exist, nothing in
// the loop allocates, so running out of memory can only happen before the first correction.
struct Tabelle {
    TabellaLayer A, B, D;
};

std::optional<Tabelle> tabelle_per(const ReteNeurale& rete) {
    auto A = nuova_tabella(rete);
    if (!A) return std::nullopt;
    auto B = nuova_tabella(rete);
    if (!B) return std::nullopt;
    auto D = nuova_tabella(rete);
    if (!D) return std::nullopt;
    return Tabelle{std::move(*A), std::move(*B), std::move(*D)};
}

// The plain epoch's loop over some samples; returns how many were predicted right.
int64_t addestra_campioni(ReteNeurale& rete, std::span<const Immagine> campioni, Tabelle& t) {
    int64_t corrette = 0;
    for (const Immagine& campione : campioni) {
        calcola_sigmoidi(rete, campione, t.A);
        // The softmax overwrites its row, so it gets a second pass of its own (equal to A).
        calcola_sigmoidi(rete, campione, t.B);
        calcola_gradienti(rete, campione.label, t.A, t.D);
        if (previsione_softmax(t.B.back()) == campione.label) ++corrette;
        aggiorna_pesi(rete, t.A, t.D, campione);
    }
    return corrette;
}

EsitoEpoca concludi_epoca(int64_t corrette, const Dataset& dataset) {
    errno = 0;
    std::printf("Risposte corrette: %d%%\n", percentuale_corrette(corrette, dataset.numero_immagini()));
    // One line per epoch, seen as it comes even through a pipe; and a line that can't be written
    // ends the training.
    if (!uscita_scritta()) return EsitoEpoca::fallita;
    return dataset.numero_immagini() > 0 && corrette == dataset.numero_immagini()
               ? EsitoEpoca::perfetta
               : EsitoEpoca::imperfetta;
}

std::optional<Tabelle> prepara_epoca(const ReteNeurale& rete) {
    if (!rete_percorribile(rete)) return std::nullopt;
    return tabelle_per(rete);
}

}  // namespace

bool addestra_semplice(ReteNeurale& rete, const Dataset& dataset) {
    auto tabelle = prepara_epoca(rete);
    if (!tabelle) return false;
    return concludi_epoca(addestra_campioni(rete, dataset.immagini, *tabelle), dataset) ==
           EsitoEpoca::perfetta;
}

EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset) {
    // The plain path's tables come first, before the engine changes anything: it may hand any
    // part of the epoch over to them.
    auto tabelle = prepara_epoca(rete);
    if (!tabelle) return EsitoEpoca::fallita;
    const std::span<const Immagine> campioni = dataset.immagini;
    const EsitoMotore esito = addestra_con_squadra(rete, campioni);
    // Whatever the team and the engine could not take, the plain functions do, from where they
    // stopped.
    const int64_t corrette =
        esito.corrette + addestra_campioni(rete, campioni.subspan(esito.campioni), *tabelle);
    return concludi_epoca(corrette, dataset);
}

bool addestra(ReteNeurale& rete, const Dataset& dataset) {
    return addestra_epoca(rete, dataset) == EsitoEpoca::perfetta;
}

std::optional<int32_t> fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset,
                                             int32_t epoche_massime) {
    int32_t epoche = 0;
    while (epoche < epoche_massime) {
        ++epoche;
        const EsitoEpoca esito = addestra_epoca(rete, dataset);
        if (esito == EsitoEpoca::fallita) return std::nullopt;
        if (esito == EsitoEpoca::perfetta) break;
    }
    return epoche;
}

}  // namespace classificatore
