// One sample on the packed network, as the reference trains it: the forward pass, the class,
// the deltas and corrections from the output down, the bound; and the epoch on the engine.
#include <memory>
#include <new>
#include <utility>

#include "classificatore/numerica/esponenziale.h"
#include "motore/interno.h"
#include "passi/limite.h"
#include "passi/strati.h"

namespace classificatore {

namespace {

void attiva(Strato& strato) { sigmoidi(strato.z.data(), strato.uscite.data(), static_cast<size_t>(strato.percettroni)); }

void avanti(Motore& motore) {
    Strato& primo = motore.strati[0];
    const int32_t quante = righe_da_leggere(motore);
    motore.nuclei->correggi_e_avanti_pixel(primo.pesi.data(), primo.larghezza, motore.lista.data(),
                                           quante, primo.bias.data(), primo.z.data(), motore.tasso);
    for (size_t l = 1; l < motore.strati.size(); ++l) {
        Strato& strato = motore.strati[l];
        Strato& sotto = motore.strati[l - 1];
        attiva(sotto);
        motore.nuclei->espandi_e_avanti(sotto.uscite.data(), sotto.espanse.data(),
                                        strato.pesi.data(), strato.righe,
                                        strato.larghezza / motore.nuclei->corsie,
                                        strato.bias.data(), strato.z.data());
    }
    attiva(motore.strati.back());
}

// Layers from the output down: each pass sums the deltas of the layer below from the weights
// before it corrects them, as discesa_gradiente() does before aggiorna_pesi(). Layer 0's
// correction waits (metti_in_sospeso()). Returns the largest |delta| of the hidden layers.
double indietro(Motore& motore) {
    const NucleiMotore& nuclei = *motore.nuclei;
    double massimo = 0.0;
    for (size_t l = motore.strati.size() - 1; l >= 1; --l) {
        Strato& strato = motore.strati[l];
        Strato& sotto = motore.strati[l - 1];
        nuclei.indietro_e_correggi(strato.pesi.data(), strato.righe,
                                   strato.larghezza / nuclei.corsie, sotto.espanse.data(),
                                   strato.delta.data(), motore.somme.data(), motore.tasso);
        passi::correggi_bias(strato.bias.data(), strato.delta.data(), strato.percettroni,
                             motore.tasso);
        passi::deltas_nascosti(motore.somme.data(), sotto.uscite.data(), sotto.percettroni,
                               sotto.delta.data());
        massimo = maggiore(massimo, massimo_assoluto_di(sotto.delta.data(), sotto.percettroni));
    }
    Strato& primo = motore.strati[0];
    passi::correggi_bias(primo.bias.data(), primo.delta.data(), primo.percettroni, motore.tasso);
    metti_in_sospeso(motore);
    return massimo;
}

// Keeps the bound of limite.h for the next sample; clears entro_limite when the values really
// are beyond it.
void tieni_il_limite(Motore& motore, double massimo_delta) {
    const double passo = passo_massimo(motore.tasso, motore.ingresso_massimo);
    motore.entro_limite =
        aggiorna_maggiorante(motore.maggiorante, massimo_delta, passo, motore.limite, [&] {
            completa_correzione(motore);
            return massimo_assoluto(motore);
        });
}

bool allena(Motore& motore, const Ingressi& campione, uint8_t label) {
    raccogli_pixel(motore, campione);
    scadenza(motore, campione);
    avanti(motore);
    Strato& ultimo = motore.strati.back();
    const bool giusta = passi::classe_della_riga(ultimo.uscite.data(), motore.uscita) == label;
    const double uscita = passi::deltas_di_uscita(ultimo.uscite.data(), ultimo.percettroni, label,
                                                  ultimo.delta.data());
    const double nascosti = indietro(motore);
    tieni_il_limite(motore, maggiore(uscita, nascosti));
    return giusta;
}

}  // namespace

EsitoMotore addestra_con_motore(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                const NucleiMotore& nuclei, RiservaMotore& riserva,
                                bool invariata) {
    EsitoMotore esito;
    if (campioni.vuoto()) return esito;
    RiservaMotore motore = std::move(riserva);
    try {
        if (!motore) motore.reset(new Motore);
        // The copy the last call wrote back goes on as it is while the records still hold it and
        // its bound holds for these inputs: an epoch given in parts costs the one pass that checks
        // the records, not a packing each. A bound made for larger inputs is only stricter.
        const double massimo = ingresso_massimo(campioni);  // false below when NaN
        const bool valida = massimo <= motore->ingresso_massimo &&
                            coincide(rete, nuclei, *motore, !invariata);
        if (!valida && !impacchetta(rete, nuclei, massimo, *motore)) {
            conserva(std::move(motore), riserva);
            return esito;
        }
    } catch (const std::bad_alloc&) {
        return esito;  // the plain path needs no more memory than the records
    }
    motore->restituito = false;
    motore->tasso = tasso;
    for (size_t i = 0; i < campioni.numero; ++i) {
        esito.corrette += allena(*motore, campioni.ingressi_di(i), campioni.label_di(i));
        ++esito.campioni;
        if (!motore->entro_limite) break;
    }
    completa_correzione(*motore);
    restituisci(*motore, rete);
    motore->restituito = motore->entro_limite;
    conserva(std::move(motore), riserva);
    return esito;
}

}  // namespace classificatore
