// One sample, as a member trains its part of it, and the timing policy that member 0 applies.
#include <algorithm>
#include <cmath>

#include "classificatore/inference/sigmoidi.h"
#include "classificatore/numerica/esponenziale.h"
#include "macchina/orologio.h"
#include "passi/limite.h"
#include "passi/strati.h"
#include "squadra/membro.h"

namespace classificatore::squadra {

namespace {

// Layer 0 for this member's lanes: the rows of the sample's inputs read, in the same pass as the
// last sample's correction.
void avanti_primo(Membro& membro, size_t indice) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[0];
    const int32_t V = piano.nuclei->corsie, k0 = strato.fetta.primo_percettrone(V);
    const int32_t proprie = strato.fetta.corsie(V);
    const int32_t righe = righe_del_primo(membro, indice, delta_di(membro, 0) + k0);
    piano.nuclei->correggi_e_avanti_pixel(strato.pesi.data(), proprie, membro.lista.data(), righe,
                                          strato.bias.data(), strato.z.data(), piano.tasso);
    membro.in_sospeso[0] = 0;
    double* uscite = membro.comune->uscite_primo[indice % 2].data() + k0;
    sigmoidi(strato.z.data(), uscite, static_cast<size_t>(strato.fetta.reali(V, piano.percettroni[0])));
}

// Layer l >= 1, split: this member's tiles, from the whole row below, its copy by perceptron
// corrected for the last sample in the same pass when the correction waits. Past layer 1 the sums
// start on the first owners' outputs while the later ones are still arriving: each owner's slice
// of the row below is waited for in turn, ascending, and the sums go on from where they paused.
void avanti_diviso(Membro& membro, int32_t l, size_t indice) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    StratoMembro& strato = membro.strati[l];
    const int32_t V = nuclei.corsie, k0 = strato.fetta.primo_percettrone(V);
    const int32_t proprie = strato.fetta.corsie(V);
    const double* sotto = uscite_di(membro, l - 1, indice);
    double* somme = membro.somme.data();
    std::fill_n(somme, proprie, 0.0);
    // The last sample's inputs stay for the correction while this one's are expanded.
    const bool correggi = membro.in_sospeso[l];
    if (correggi) std::swap(strato.espanse, strato.espanse_prima);
    const double* delta = delta_di(membro, l) + k0;
    Arrivi sotto_pronti = arrivi(membro, piano.fette[l - 1], piano.passo_avanti(indice, l - 1), sotto);
    for (int32_t m : piano.titolari[l - 1]) {
        if (l >= 2) attendi_titolare(sotto_pronti, m);
        const Fetta fetta = piano.fette[l - 1][m];
        const int32_t da = fetta.primo_percettrone(V), a = fetta.fine(V);
        // Also with no tile of its own: the inputs in mixed form serve the copy by input.
        if (correggi)
            nuclei.correggi_e_avanti_tratto(sotto, strato.espanse.data(), strato.espanse_prima.data(),
                                            strato.pesi.data(), strato.righe, strato.fetta.quante,
                                            da, a, delta, somme, piano.tasso);
        else
            nuclei.espandi_e_avanti_tratto(sotto, strato.espanse.data(), strato.pesi.data(),
                                           strato.righe, strato.fetta.quante, da, a, somme);
    }
    membro.in_sospeso[l] = 0;
    for (int32_t k = 0; k < proprie; ++k) strato.z[k] = strato.bias[k] + somme[k];
    const int32_t reali = strato.fetta.reali(V, piano.percettroni[l]);
    if (reali > 0) sigmoidi(strato.z.data(), membro.comune->uscite[l].data() + k0, static_cast<size_t>(reali));
}

void avanti_intero(Membro& membro, int32_t l, size_t indice) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[l];
    piano.nuclei->espandi_e_avanti(uscite_di(membro, l - 1, indice), strato.espanse.data(),
                                   strato.pesi.data(), strato.righe, strato.fetta.quante,
                                   strato.bias.data(), strato.z.data());
    sigmoidi(strato.z.data(), strato.uscite.data(), static_cast<size_t>(piano.percettroni[l]));
}

// A layer computed whole: its sums give the whole delta row below; returns its largest |delta|.
double indietro_intero(Membro& membro, int32_t l, size_t indice) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[l];
    piano.nuclei->indietro_e_correggi(strato.pesi.data(), strato.righe, strato.fetta.quante,
                                      strato.espanse.data(), strato.delta.data(),
                                      membro.somme.data(), piano.tasso);
    passi::correggi_bias(strato.bias.data(), strato.delta.data(), piano.percettroni[l], piano.tasso);
    double* delta = delta_di(membro, l - 1);
    passi::deltas_nascosti(membro.somme.data(), uscite_di(membro, l - 1, indice),
                           piano.percettroni[l - 1], delta);
    return massimo_assoluto_di(delta, piano.percettroni[l - 1]);
}

// A split layer l >= 1: the copy by input sums the deltas of the member's perceptrons below and
// is corrected, and the biases of its perceptrons. When other members compute layer l's deltas
// (attende), each owner's slice is waited for in turn, ascending, and the sums start on the first
// while the later ones arrive. Returns the largest |delta| it read of layer l when it waited, and
// of layer 0 that it computed when l is 1.
double indietro_diviso(Membro& membro, int32_t l, size_t indice, bool attende) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    const int32_t V = nuclei.corsie, G = nuclei.gruppo;
    StratoMembro& strato = membro.strati[l];
    const double* delta = delta_di(membro, l);
    const int32_t j0 = strato.prima_colonna;
    const double* espanse = strato.espanse.data() + j0 / G * V;
    double* somme = membro.somme.data();
    std::fill_n(somme, strato.colonne, 0.0);
    double massimo = 0.0;
    Arrivi delta_pronti = arrivi(membro, piano.fette[l], piano.passo_indietro(indice, l), delta);
    const Fetta intera[] = {{0, piano.tessere(l)}};
    for (const Fetta& fetta : attende ? std::span<const Fetta>(piano.fette[l]) : intera) {
        if (fetta.quante == 0) continue;
        const int32_t m = static_cast<int32_t>(&fetta - piano.fette[l].data());
        if (attende) {
            attendi_titolare(delta_pronti, m);
            const int32_t k = fetta.primo_percettrone(V);
            const int32_t fine = std::min(k + fetta.corsie(V), piano.percettroni[l]);
            if (fine > k) massimo = maggiore(massimo, massimo_assoluto_di(delta + k, fine - k));
        }
        if (strato.colonne > 0)
            nuclei.indietro_e_correggi_tratto(
                strato.per_colonna.data() + static_cast<size_t>(fetta.prima) * strato.colonne * V,
                strato.colonne, fetta.quante, espanse, delta + fetta.primo_percettrone(V), somme, piano.tasso);
    }
    if (strato.colonne > 0) {
        double* sotto = delta_di(membro, l - 1);
        const double* uscite = uscite_di(membro, l - 1, indice);
        const int32_t fine = std::min(j0 + strato.colonne, piano.percettroni[l - 1]);
        passi::deltas_nascosti(somme, uscite + j0, fine - j0, sotto + j0);
        if (l == 1) massimo = maggiore(massimo, massimo_assoluto_di(sotto + j0, fine - j0));
    }
    const int32_t k0 = strato.fetta.primo_percettrone(V);
    passi::correggi_bias(strato.bias.data(), delta + k0, strato.fetta.reali(V, piano.percettroni[l]),
                         piano.tasso);
    membro.in_sospeso[l] = strato.fetta.quante > 0;
    return massimo;
}

// The waiting correction of split layer l's copy by perceptron on its own, from the inputs and
// deltas of the sample that back-propagated last: when no next sample will read the copy, or
// before its values are measured.
void correggi_per_percettrone(Membro& membro, int32_t l) {
    if (!membro.in_sospeso[l]) return;
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    StratoMembro& strato = membro.strati[l];
    nuclei.correggi_tessere(strato.pesi.data(), strato.righe, strato.fetta.quante,
                            strato.espanse.data(),
                            delta_di(membro, l) + strato.fetta.primo_percettrone(nuclei.corsie), piano.tasso);
    membro.in_sospeso[l] = 0;
}

// Layer 0's biases now; its weights wait for the next sample's pass (avanti_primo()).
void correggi_primo(Membro& membro) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[0];
    const int32_t V = piano.nuclei->corsie;
    passi::correggi_bias(strato.bias.data(), delta_di(membro, 0) + strato.fetta.primo_percettrone(V),
                         strato.fetta.reali(V, piano.percettroni[0]), piano.tasso);
    membro.in_sospeso[0] = 1;
}


}  // namespace

// Every correction that still waits: before the values are measured or written back.
void completa(Membro& membro) {
    if (membro.in_sospeso[0]) {
        const StratoMembro& strato = membro.strati[0];
        const int32_t V = membro.comune->piano.nuclei->corsie;
        const int32_t righe = righe_da_correggere(membro, delta_di(membro, 0) + strato.fetta.primo_percettrone(V));
        membro.comune->piano.nuclei->correggi_pixel(membro.strati[0].pesi.data(),
                                                    strato.fetta.corsie(V), membro.lista.data(),
                                                    righe, membro.comune->piano.tasso);
        membro.in_sospeso[0] = 0;
    }
    for (size_t l = 1; l < membro.strati.size(); ++l)
        correggi_per_percettrone(membro, static_cast<int32_t>(l));
}

// Trains the member's part on sample `indice`; false when the team stopped before it.
bool allena_membro(Membro& membro, size_t indice) {
    Comune& comune = *membro.comune;
    const Piano& piano = comune.piano;
    const uint8_t label = comune.campioni.label_di(indice);
    Segnale& mio = comune.segnali[membro.indice];
    const int32_t L = static_cast<int32_t>(piano.percettroni.size()), c = piano.condiviso;

    passa_a(membro, Fase::primo);
    avanti_primo(membro, indice);
    pubblica(mio, piano.passo_avanti(indice, 0));
    // Seen by the others after their wait for this member in the next sample, when no one reads
    // the list of the sample before this one any more.
    passa_a(membro, Fase::elenco);
    elenca_parte(membro, indice + 2);
    passa_a(membro, Fase::avanti);
    attendi_titolari(membro, piano.titolari[0], piano.passo_avanti(indice, 0));
    if (comune.ferma_a.load(std::memory_order_relaxed) == static_cast<int64_t>(indice)) {
        completa(membro);
        return false;
    }
    for (int32_t l = 1; l < c; ++l) {
        avanti_diviso(membro, l, indice);
        pubblica(mio, piano.passo_avanti(indice, l));
    }
    if (c > 1) attendi_titolari(membro, piano.titolari[c - 1], piano.passo_avanti(indice, c - 1));
    passa_a(membro, Fase::intero);
    for (int32_t l = c; l < L; ++l) avanti_intero(membro, l, indice);

    StratoMembro& ultimo = membro.strati.back();
    if (membro.indice == 0)
        comune.corrette += passi::classe_della_riga(ultimo.uscite.data(), membro.uscita) == label;
    double massimo = passi::deltas_di_uscita(ultimo.uscite.data(), piano.percettroni.back(), label,
                                             ultimo.delta.data());
    for (int32_t l = L - 1; l >= c; --l) massimo = maggiore(massimo, indietro_intero(membro, l, indice));
    passa_a(membro, Fase::indietro);
    for (int32_t l = c - 1; l >= 1; --l) {
        massimo = maggiore(massimo, indietro_diviso(membro, l, indice, l < c - 1));
        if (l - 1 >= 1) pubblica(mio, piano.passo_indietro(indice, l - 1));
    }
    passa_a(membro, Fase::limite);
    correggi_primo(membro);

    // The bound, as the engine keeps it, on this member's values.
    const double passo = passo_massimo(piano.tasso, piano.ingresso_massimo);
    const bool entro = aggiorna_maggiorante(membro.maggiorante, massimo, passo, piano.limite, [&] {
        completa(membro);
        return massimo_del_membro(membro);
    });
    if (!entro) {
        comune.oltre_limite.store(true, std::memory_order_relaxed);
        comune.ferma_a.store(static_cast<int64_t>(indice) + 1, std::memory_order_relaxed);
    }
    if (membro.indice == 0 && (da_cedere(comune.cessione, static_cast<int64_t>(indice) + 1, adesso()) ||
                               static_cast<int64_t>(indice) + 1 == comune.cedi_dopo))
        comune.ferma_a.store(static_cast<int64_t>(indice) + 1, std::memory_order_relaxed);
    return true;
}

}  // namespace classificatore::squadra
