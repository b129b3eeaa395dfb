// The epoch: each sample predicted, counted, then corrected on, by the team or the engine for as
// long as they can and by the reference functions after them; and the training phase.
#include "classificatore/training/addestramento.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/network/forma.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/forma.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "epoca/stampata.h"
#include "errori/errori.h"
#include "inference/propaga.h"
#include "network/tabelle.h"
#include "squadra/squadra.h"
#include "training/riferimento.h"

namespace classificatore {

StatoAddestramento::StatoAddestramento() = default;
StatoAddestramento::~StatoAddestramento() = default;
StatoAddestramento::StatoAddestramento(StatoAddestramento&&) noexcept = default;
StatoAddestramento& StatoAddestramento::operator=(StatoAddestramento&&) noexcept = default;

void StatoAddestramento::imposta_fili(int32_t fili) noexcept { fili_ = fili > 0 ? fili : 0; }

int32_t StatoAddestramento::membri_ultima_squadra() const {
    return stato_ ? stato_->membri_ultima_squadra : 0;
}

StatoSquadra* StatoAddestramento::interno() noexcept {
    if (!stato_) stato_.reset(new (std::nothrow) StatoSquadra);
    return stato_.get();
}

struct detail::AccessoAlloStato {
    static StatoSquadra* interno(StatoAddestramento& stato) { return stato.interno(); }
    static bool invariata(StatoAddestramento& stato) { return stato.prendi_invariata(); }
};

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

// The plain epoch's loop over some samples, the network and tables already checked; returns how
// many were predicted right.
int64_t addestra_campioni(ReteNeurale& rete, const Campioni& campioni, double tasso, Tabelle& t) {
    int64_t corrette = 0;
    for (size_t i = 0; i < campioni.numero; ++i) {
        const Ingressi campione = campioni.ingressi_di(i);
        const uint8_t label = campioni.label_di(i);
        propaga(rete, campione, t.A);
        // The softmax overwrites its row, so it gets a second pass of its own (equal to A).
        propaga(rete, campione, t.B);
        retropropaga(rete, label, t.A, t.D);
        if (previsione_softmax(t.B.back()) == label) ++corrette;
        correggi(rete, t.A, t.D, campione, tasso);
    }
    return corrette;
}

// The team or the engine for as long as they can, then the plain functions from where they
// stopped. `invariata`: the caller vouched the network unchanged since the state's last epoch.
int64_t addestra_tutti(ReteNeurale& rete, const Campioni& campioni, double tasso, Tabelle& t,
                       StatoAddestramento& stato, bool invariata) {
    StatoSquadra* interno = detail::AccessoAlloStato::interno(stato);
    EsitoMotore esito;
    if (interno) {
        interno->fili = stato.fili();
        interno->invariata = invariata;
        esito = addestra_con_squadra(rete, campioni, tasso, *interno);
        if (esito.campioni < campioni.numero) {  // the plain path writes the rest
            interno->membri_ultima_squadra = 1;
            interno->scritta_dal_motore = false;
            interno->scritta_dalla_squadra = false;
        }
    }
    return esito.corrette +
           addestra_campioni(rete, campioni.parte(esito.campioni, campioni.numero), tasso, t);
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
    const int64_t corrette = addestra_campioni(rete, campioni_di(dataset), LRE, *tabelle);
    return concludi_epoca(corrette, dataset) == EsitoEpoca::perfetta;
}

EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset, StatoAddestramento& stato) {
    // The plain path's tables come first, before the engine changes anything: it may hand any
    // part of the epoch over to them.
    const bool invariata = detail::AccessoAlloStato::invariata(stato);
    auto tabelle = prepara_epoca(rete);
    if (!tabelle) return EsitoEpoca::fallita;
    return concludi_epoca(
        addestra_tutti(rete, campioni_di(dataset), LRE, *tabelle, stato, invariata), dataset);
}

EsitoEpoca addestra_epoca(ReteNeurale& rete, const Dataset& dataset) {
    StatoAddestramento stato;
    return addestra_epoca(rete, dataset, stato);
}

Risultato<ConteggioEpoca> epoca_di_addestramento(ReteNeurale& rete, const Campioni& campioni,
                                                 double tasso, StatoAddestramento& stato) {
    constexpr const char* cosa = errori::addestramento_rifiutato;
    const bool invariata = detail::AccessoAlloStato::invariata(stato);
    try {
        if (auto errore = verifica_campioni(rete, campioni, cosa)) return *errore;
        if (!std::isfinite(tasso)) return errori::rifiuto(cosa, "il tasso di apprendimento non è finito");
        Tabelle tabelle{tabella_per(rete), tabella_per(rete), tabella_per(rete)};
        const int64_t corrette = addestra_tutti(rete, campioni, tasso, tabelle, stato, invariata);
        return ConteggioEpoca{corrette, static_cast<int64_t>(campioni.numero)};
    } catch (const std::bad_alloc&) {  // before the first correction: the tables come first
        return errori::memoria_esaurita(errori::memoria_percorso);
    }
}

Risultato<ConteggioEpoca> epoca_di_addestramento(ReteNeurale& rete, const Campioni& campioni,
                                                 double tasso) {
    StatoAddestramento stato;
    return epoca_di_addestramento(rete, campioni, tasso, stato);
}

bool addestra(ReteNeurale& rete, const Dataset& dataset) {
    return addestra_epoca(rete, dataset) == EsitoEpoca::perfetta;
}

std::optional<int32_t> fase_di_addestramento(ReteNeurale& rete, const Dataset& dataset,
                                             int32_t epoche_massime) {
    StatoAddestramento stato;
    int32_t epoche = 0;
    while (epoche < epoche_massime) {
        ++epoche;
        const EsitoEpoca esito = addestra_epoca(rete, dataset, stato);
        if (esito == EsitoEpoca::fallita) return std::nullopt;
        if (esito == EsitoEpoca::perfetta) break;
    }
    return epoche;
}

}  // namespace classificatore
