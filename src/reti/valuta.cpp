// reti valuta: a saved network on labelled samples, on every CPU: the accuracy, the confusion
// matrix, and each class's precision and recall, as text or as JSON.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "classificatore/inference/valutazione.h"
#include "classificatore/weights/file_pesi.h"
#include "reti/comandi.h"

namespace reti {

using namespace classificatore;

namespace {

struct PerClasse {
    std::optional<double> precisione, richiamo;  // nothing where the class was never predicted / never seen
};

PerClasse per_classe(const Valutazione& valutazione, int32_t classe) {
    int64_t previste = 0, viste = 0;
    for (int32_t altra = 0; altra < valutazione.classi; ++altra) {
        previste += valutazione.conteggio(altra, classe);
        viste += valutazione.conteggio(classe, altra);
    }
    const double giuste = static_cast<double>(valutazione.conteggio(classe, classe));
    PerClasse risultato;
    if (previste > 0) risultato.precisione = giuste / static_cast<double>(previste);
    if (viste > 0) risultato.richiamo = giuste / static_cast<double>(viste);
    return risultato;
}

void stampa_testo(const Valutazione& valutazione) {
    std::printf("Accuratezza: %.2f%% (%lld/%lld)\n", 100.0 * valutazione.accuratezza(),
                static_cast<long long>(valutazione.corrette), static_cast<long long>(valutazione.totale));
    std::printf("Matrice di confusione (righe: etichetta; colonne: classe prevista):\n      ");
    for (int32_t classe = 0; classe < valutazione.classi; ++classe) std::printf(" %6d", classe);
    std::printf("\n");
    for (int32_t label = 0; label < valutazione.classi; ++label) {
        std::printf("%6d", label);
        for (int32_t classe = 0; classe < valutazione.classi; ++classe)
            std::printf(" %6lld", static_cast<long long>(valutazione.conteggio(label, classe)));
        std::printf("\n");
    }
    std::printf("Classe  Precisione  Richiamo\n");
    for (int32_t classe = 0; classe < valutazione.classi; ++classe) {
        const PerClasse valori = per_classe(valutazione, classe);
        char precisione[16] = "-", richiamo[16] = "-";
        if (valori.precisione) std::snprintf(precisione, sizeof precisione, "%.2f%%", 100.0 * *valori.precisione);
        if (valori.richiamo) std::snprintf(richiamo, sizeof richiamo, "%.2f%%", 100.0 * *valori.richiamo);
        std::printf("%6d  %10s  %8s\n", classe, precisione, richiamo);
    }
}

void stampa_numero(const std::optional<double>& valore) {
    if (valore) {
        // The shortest text that reads back as the same double.
        char testo[32];
        const auto fine = std::to_chars(testo, testo + sizeof testo, *valore).ptr;
        std::printf("%.*s", static_cast<int>(fine - testo), testo);
    } else
        std::printf("null");
}

// One object: the counts, the accuracy, the matrix as rows by label, and per class its precision
// and recall (null where undefined: a class never predicted, a label never seen).
void stampa_json(const Valutazione& valutazione) {
    std::printf("{\"corrette\": %lld, \"totale\": %lld, \"accuratezza\": ",
                static_cast<long long>(valutazione.corrette), static_cast<long long>(valutazione.totale));
    stampa_numero(valutazione.accuratezza());
    std::printf(", \"confusione\": [");
    for (int32_t label = 0; label < valutazione.classi; ++label) {
        std::printf("%s[", label ? ", " : "");
        for (int32_t classe = 0; classe < valutazione.classi; ++classe)
            std::printf("%s%lld", classe ? ", " : "", static_cast<long long>(valutazione.conteggio(label, classe)));
        std::printf("]");
    }
    std::printf("], \"precisione\": [");
    for (int32_t classe = 0; classe < valutazione.classi; ++classe) {
        std::printf("%s", classe ? ", " : "");
        stampa_numero(per_classe(valutazione, classe).precisione);
    }
    std::printf("], \"richiamo\": [");
    for (int32_t classe = 0; classe < valutazione.classi; ++classe) {
        std::printf("%s", classe ? ", " : "");
        stampa_numero(per_classe(valutazione, classe).richiamo);
    }
    std::printf("]}\n");
}

}  // namespace

Esito esegui_valuta(const OpzioniValuta& opzioni) {
    const auto rete = leggi_rete(opzioni.rete);
    if (!rete) return fallisci(rete.errore());
    const auto coppia = trova_coppia(opzioni.dati, Preferenza::prova);
    if (!coppia) return fallisci(coppia.errore());
    const auto insieme = leggi_coppia(*coppia);
    if (!insieme) return fallisci(insieme.errore());
    const Campioni tutti = insieme->campioni();
    if (static_cast<uint64_t>(opzioni.da) >= tutti.numero)
        return fallisci(Errore{"Nessun campione da valutare", coppia->immagini, 0,
                               "--da " + std::to_string(opzioni.da) + " su " + std::to_string(tutti.numero) +
                                   " campioni"});
    const Campioni scelti = tutti.parte(static_cast<size_t>(opzioni.da),
                                        opzioni.quanti ? static_cast<size_t>(*opzioni.quanti) : tutti.numero);
    auto valutazione = valuta(*rete, scelti, opzioni.fili);
    if (!valutazione) {
        Errore errore = valutazione.errore();
        if (errore.percorso.empty()) errore.percorso = opzioni.rete;
        return fallisci(errore);
    }
    if (opzioni.json)
        stampa_json(*valutazione);
    else
        stampa_testo(*valutazione);
    return uscita_scritta();
}

}  // namespace reti
