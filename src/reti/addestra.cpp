// reti addestra: a network, new from a seed or read from a file, trained epoch after epoch, with
// a line (and a CSV row) an epoch, held-out data evaluated and never trained on, saved at the end
// or after every epoch, and Ctrl-C honoured at the next epoch boundary.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "classificatore/dataset/idx.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/network/rete.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/weights/file_pesi.h"
#include "reti/barra.h"
#include "reti/comandi.h"
#include "reti/csv.h"
#include "reti/interruzione.h"

namespace reti {

using namespace classificatore;

namespace {

using Orologio = std::chrono::steady_clock;

// With the bar shown, an epoch is trained a part at a time, each part about as long as the bar
// waits between two drawings, so that it moves at every one; the parts follow each other on the
// same state, and training is sample after sample, so the bits are those of the whole epoch in one
// call. The state keeps the engine's packed copy from one part to the next (between two calls reti
// only reads the network, so it tells the state so); a part smaller than this would be too small
// for the team of threads to take.
constexpr double secondi_per_parte = 0.1;
constexpr size_t campioni_minimi_per_parte = 500;

Risultato<ConteggioEpoca> epoca(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                StatoAddestramento& stato, Barra& barra) {
    if (!barra.attiva()) {
        auto fatto = epoca_di_addestramento(rete, campioni, tasso, stato);
        stato.rete_invariata();  // until the next epoch reti only reads the network
        return fatto;
    }
    barra.inizia(campioni.numero);
    ConteggioEpoca conteggio;
    size_t parte = campioni_minimi_per_parte;
    while (static_cast<size_t>(conteggio.totale) < campioni.numero) {
        const auto inizio = Orologio::now();
        const auto fatto =
            epoca_di_addestramento(rete, campioni.parte(static_cast<size_t>(conteggio.totale), parte), tasso, stato);
        if (!fatto) {
            barra.cancella();  // the failure's line takes its place
            return fatto;
        }
        stato.rete_invariata();
        if (fatto->totale == 0) break;  // nothing left that the library would take
        conteggio.corrette += fatto->corrette;
        conteggio.totale += fatto->totale;
        barra.avanza(static_cast<size_t>(conteggio.totale));
        const double secondi = std::chrono::duration<double>(Orologio::now() - inizio).count();
        if (secondi > 0)
            parte = std::max(campioni_minimi_per_parte,
                             static_cast<size_t>(static_cast<double>(fatto->totale) * secondi_per_parte / secondi));
    }
    barra.cancella();
    return conteggio;
}

Errore troppi_di_prova(const CoppiaIdx& coppia, int32_t prova, size_t numero) {
    return {"Troppi campioni di prova", coppia.immagini, 0,
            "--prova " + std::to_string(prova) + " su " + std::to_string(numero) +
                " campioni non ne lascia per l'addestramento"};
}

}  // namespace

Esito esegui_addestra(const OpzioniAddestra& opzioni) {
    // Everything is read and checked before anything is written.
    std::optional<ReteNeurale> rete;
    if (!opzioni.riprendi.empty()) {
        auto letta = leggi_rete(opzioni.riprendi);
        if (!letta) return fallisci(letta.errore());
        rete = std::move(*letta);
    }
    const auto coppia = trova_coppia(opzioni.dati, Preferenza::addestramento);
    if (!coppia) return fallisci(coppia.errore());
    const auto insieme = leggi_coppia(*coppia);
    if (!insieme) return fallisci(insieme.errore());
    const Campioni tutti = insieme->campioni();
    Campioni addestramento = tutti, prova;
    std::optional<Risultato<InsiemeIdx>> insieme_di_prova;
    if (opzioni.prova > 0) {
        // The last N: the first numero - N are trained on, and only they.
        if (static_cast<size_t>(opzioni.prova) >= tutti.numero)
            return fallisci(troppi_di_prova(*coppia, opzioni.prova, tutti.numero));
        addestramento = tutti.parte(0, tutti.numero - static_cast<size_t>(opzioni.prova));
        prova = tutti.parte(addestramento.numero, static_cast<size_t>(opzioni.prova));
    } else if (!opzioni.dati_di_prova.immagini.empty()) {
        insieme_di_prova = leggi_idx(opzioni.dati_di_prova.immagini, opzioni.dati_di_prova.etichette);
        if (!*insieme_di_prova) return fallisci(insieme_di_prova->errore());
        prova = (*insieme_di_prova)->campioni();
    }
    if (!rete) {
        const uint32_t seme = opzioni.seme ? *opzioni.seme : static_cast<uint32_t>(std::time(nullptr));
        auto creata = crea_rete(addestramento.ingressi, opzioni.larghezze, seme);
        if (!creata) return fallisci(creata.errore());
        rete = std::move(*creata);
        if (!opzioni.seme) {
            // So that the run can be repeated with --seme.
            std::printf("Seme: %u\n", seme);
            if (uscita_scritta() != riuscito) return fallito;
        }
    }
    if (auto rifiuto = verifica_campioni(*rete, addestramento, "Addestramento impossibile")) {
        rifiuto->percorso = coppia->immagini;
        return fallisci(*rifiuto);
    }
    if (addestramento.vuoto())
        return fallisci(Errore{"Nessun campione da addestrare", coppia->immagini, 0, ""});
    if (!prova.vuoto())
        if (auto rifiuto = verifica_campioni(*rete, prova, "Valutazione impossibile")) {
            rifiuto->percorso = opzioni.prova > 0 ? coppia->immagini : opzioni.dati_di_prova.immagini;
            return fallisci(*rifiuto);
        }
    std::optional<FileCsv> csv;
    if (!opzioni.csv.empty()) {
        auto aperto = FileCsv::apri(opzioni.csv);
        if (!aperto) return fallisci(aperto.errore());
        csv.emplace(std::move(*aperto));
    }

    intercetta_interruzione();
    StatoAddestramento stato;
    stato.imposta_fili(opzioni.fili);
    Barra barra;
    int32_t finite = 0;
    bool salvata = false;
    for (int32_t numero = 1; numero <= opzioni.epoche; ++numero) {
        const auto inizio = Orologio::now();
        const auto conteggio = epoca(*rete, addestramento, opzioni.tasso, stato, barra);
        const double secondi = std::chrono::duration<double>(Orologio::now() - inizio).count();
        if (!conteggio) return fallisci(conteggio.errore());
        finite = numero;
        salvata = false;
        RigaCsv riga{numero, conteggio->corrette, conteggio->totale, std::nullopt, secondi};
        std::string di_prova;
        if (!prova.vuoto()) {
            const auto valutazione = valuta(*rete, prova, opzioni.fili);
            if (!valutazione) return fallisci(valutazione.errore());
            riga.prova = valutazione->accuratezza();
            char testo[96];
            std::snprintf(testo, sizeof testo, ", prova %.2f%% (%lld/%lld)", 100.0 * *riga.prova,
                          static_cast<long long>(valutazione->corrette),
                          static_cast<long long>(valutazione->totale));
            di_prova = testo;
        }
        std::printf("Epoca %d: addestramento %d%% (%lld/%lld)%s, %.2f s\n", numero,
                    percentuale_corrette(conteggio->corrette, conteggio->totale),
                    static_cast<long long>(conteggio->corrette), static_cast<long long>(conteggio->totale),
                    di_prova.c_str(), secondi);
        if (uscita_scritta() != riuscito) return fallito;
        if (csv)
            if (auto errore = csv->scrivi(riga)) return fallisci(*errore);
        if (opzioni.ogni_epoca) {
            if (auto errore = scrivi_rete(opzioni.salva, *rete)) return fallisci(*errore);
            salvata = true;
        }
        if (interruzione_chiesta() || (opzioni.fino_a_perfetta && conteggio->perfetta())) break;
    }
    if (csv)
        if (auto errore = csv->chiudi()) return fallisci(*errore);
    if (!opzioni.salva.empty() && !salvata)
        if (auto errore = scrivi_rete(opzioni.salva, *rete)) return fallisci(*errore);
    if (interruzione_chiesta()) {
        std::fprintf(stderr, "reti: interrotto dopo l'epoca %d%s%s\n", finite,
                     opzioni.salva.empty() ? "" : ", la rete di tutte le epoche finite è in ",
                     opzioni.salva.c_str());
        return interrotto;
    }
    return riuscito;
}

}  // namespace reti
