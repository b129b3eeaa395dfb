/*
 * Runs a network forward over samples and returns each one's predicted class, with its output row
 * or with counts of right answers and a confusion matrix. A batch goes through a structural check,
 * then result arrays sized up front, then a split among threads that write disjoint stretches of
 * those arrays, so no lock is needed. A single sample skips the threads and the packed network.
 * Running out of memory in a share travels back as false and becomes an error for the caller, with
 * no partial results.
 */
#include "classificatore/inference/valutazione.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "classificatore/network/forma.h"
#include "errori/errori.h"
#include "inference/propaga.h"
#include "macchina/processori.h"
#include "motore/motore.h"
#include "motore/scelta_nuclei.h"
#include "passi/limite.h"
#include "passi/strati.h"

namespace classificatore {

namespace {

// Below this many samples a thread costs more than it saves.
constexpr size_t campioni_per_filo = 256;

// The plain forward pass on each sample: its class into classi[i] and, when `uscite` is given, its
// output row from uscite[i * classes].
void prevedi_semplice(const ReteNeurale& rete, const Campioni& campioni, int32_t* classi,
                      double* uscite) {
    // One table serves all the samples of the call, so a row has to be copied out before the next
    // pass overwrites it.
    TabellaLayer A = tabella_per(rete);
    std::vector<double> uscita(A.back().size());
    for (size_t i = 0; i < campioni.numero; ++i) {
        propaga(rete, campioni.ingressi_di(i), A);
        classi[i] = passi::classe_della_riga(A.back().data(), uscita);
        if (uscite) std::copy(A.back().begin(), A.back().end(), uscite + i * A.back().size());
    }
}

// One thread's share, on the packed network when there is one; false when memory ran out.
bool prevedi_parte(const ReteNeurale& rete, const Motore* motore, const Campioni& campioni,
                   int32_t* classi, double* uscite) noexcept {
    // An exception leaving a thread's function would end the program, so exhausted memory is
    // turned into a return value here.
    try {
        if (motore)
            prevedi_impacchettata(*motore, campioni, classi, uscite);
        else
            prevedi_semplice(rete, campioni, classi, uscite);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Every sample's class, and its output row when `uscite` is given, the samples split in
// contiguous shares among the threads, which all read one packed copy of the network (one copy
// each would crowd the shared cache); a thread that can't be started leaves its share to this one.
// At most `fili` threads when it is 1 or more.
bool prevedi_tutti(const ReteNeurale& rete, const Campioni& campioni, int32_t fili,
                   int32_t* classi, double* uscite = nullptr) {
    const auto per_riga = static_cast<size_t>(rete.layers.back().numero_percettroni());
    // Null stays null instead of being offset, because the prediction functions take a non-null
    // pointer as a request for rows.
    const auto righe_da = [&](size_t inizio) { return uscite ? uscite + inizio * per_riga : nullptr; };
    const RiservaMotore motore =
        impacchetta_per_prevedere(rete, nuclei_attivi(), ingresso_massimo(campioni));
    const int32_t cpu =
        fili > 0 ? std::min(fili, processori_utilizzabili()) : processori_utilizzabili();
    // 1000 samples allow 3 threads, even on 8 processors; 100 samples give 0, raised to 1. The
    // inner max keeps the upper bound from falling below the lower one, which std::clamp requires.
    const size_t quanti = std::clamp<size_t>(campioni.numero / campioni_per_filo, 1,
                                             static_cast<size_t>(std::max(cpu, 1)));
    // Rounded up so that no sample is left over: 1000 samples on 3 threads give 334, and the
    // shares start at 0, 334 and 668. The last one asks for 334 with 332 remaining, so it counts
    // on parte() to stop at the end.
    const size_t quota = (campioni.numero + quanti - 1) / quanti;
    std::vector<std::thread> altri;
    // Chars rather than bools, since std::vector<bool> packs its flags into shared bytes that
    // threads can't write concurrently. Entries start at 1 so that shares run by this thread,
    // which report through `riuscito`, don't read as failures.
    std::vector<char> riusciti(quanti, 1);
    std::vector<size_t> da_fare;
    for (size_t f = 1; f < quanti; ++f) {
        const Campioni parte = campioni.parte(f * quota, quota);
        int32_t* uscita = classi + f * quota;
        double* righe = righe_da(f * quota);
        try {
            // The share's own values are captured by copy because they change with each turn of
            // the loop; what is captured by reference must outlive the thread, which the join
            // below ensures.
            altri.emplace_back([&rete, &motore, parte, uscita, righe, &riusciti, f] {
                riusciti[f] = prevedi_parte(rete, motore.get(), parte, uscita, righe);
            });
        } catch (const std::exception&) {
            da_fare.push_back(f);
        }
    }
    bool riuscito = prevedi_parte(rete, motore.get(), campioni.parte(0, quota), classi, uscite);
    // `&=` doesn't short-circuit, so the remaining shares still run after one has failed.
    for (size_t f : da_fare)
        riuscito &= prevedi_parte(rete, motore.get(), campioni.parte(f * quota, quota),
                                  classi + f * quota, righe_da(f * quota));
    // Joining comes before the flags are read: it makes the threads' writes visible, and
    // destroying a thread still joinable would end the program.
    for (std::thread& filo : altri) filo.join();
    return riuscito && std::all_of(riusciti.begin(), riusciti.end(), [](char r) { return r; });
}

}  // namespace

namespace {

// One sample's class and output row, by the plain forward pass.
Risultato<Classificazione> classifica_uno(const ReteNeurale& rete, const Campioni& campione) {
    constexpr const char* cosa = errori::classificazione_rifiutata;
    try {
        if (auto errore = verifica_campioni(rete, campione, cosa)) return *errore;
        TabellaLayer A = tabella_per(rete);
        propaga(rete, campione.ingressi_di(0), A);
        Classificazione risposta;
        // Copied, not moved: the class is still to be computed from the same row.
        risposta.uscite = A.back();
        std::vector<double> uscita(A.back().size());
        risposta.classe = passi::classe_della_riga(A.back().data(), uscita);
        return risposta;
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria_percorso);
    }
}

// Fills the label slot of a sample that has none; at namespace scope, its address stays valid for
// as long as a Campioni points to it.
const uint8_t nessuna_label = 0;

// Saturates instead of wrapping: 4294968080 values cast directly would become 784 and could pass
// for a sample of that size.
int32_t ingressi_di(size_t quanti) {
    return static_cast<int32_t>(std::min<size_t>(quanti, INT32_MAX));
}

}  // namespace

Risultato<Classificazione> classifica(const ReteNeurale& rete, std::span<const uint8_t> pixel) {
    Campioni campione;
    campione.pixel = pixel.data();
    campione.label = &nessuna_label;
    campione.numero = 1;
    campione.ingressi = ingressi_di(pixel.size());
    return classifica_uno(rete, campione);
}

Risultato<Classificazione> classifica(const ReteNeurale& rete, std::span<const double> valori) {
    // The span is cut at the same limit as the count, so the two agree even for an oversized
    // input.
    auto campione = campioni_da(valori.first(std::min<size_t>(valori.size(), INT32_MAX)),
                                std::span(&nessuna_label, 1), ingressi_di(valori.size()));
    if (!campione) {
        Errore errore = campione.errore();
        // The reason is kept, but the failure is reported as a refused classification, like those
        // from classifica_uno().
        errore.cosa = errori::classificazione_rifiutata;
        return errore;
    }
    return classifica_uno(rete, *campione);
}

Risultato<Classificazioni> classifica(const ReteNeurale& rete, const Campioni& campioni,
                                      int32_t fili) {
    try {
        if (auto errore = verifica_campioni(rete, campioni, errori::classificazione_rifiutata))
            return *errore;
        Classificazioni risposte;
        risposte.classi = rete.layers.back().numero_percettroni();
        risposte.previsioni.assign(campioni.numero, 0);
        // Rows lie end to end: class c of sample i is at i * classi + c.
        risposte.uscite.assign(campioni.numero * static_cast<size_t>(risposte.classi), 0.0);
        if (!prevedi_tutti(rete, campioni, fili, risposte.previsioni.data(),
                           risposte.uscite.data()))
            return errori::memoria_esaurita(errori::memoria_percorso);
        return risposte;
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria_percorso);
    }
}

Risultato<Valutazione> valuta(const ReteNeurale& rete, const Campioni& campioni, int32_t fili) {
    try {
        if (auto errore = verifica_campioni(rete, campioni, errori::valutazione_rifiutata)) return *errore;
        Valutazione valutazione;
        valutazione.classi = rete.layers.back().numero_percettroni();
        valutazione.totale = static_cast<int64_t>(campioni.numero);
        // The cast comes first so that the product is computed in size_t and can't overflow
        // int32_t.
        valutazione.confusione.assign(static_cast<size_t>(valutazione.classi) * valutazione.classi, 0);
        valutazione.previsioni.assign(campioni.numero, 0);
        if (!prevedi_tutti(rete, campioni, fili, valutazione.previsioni.data()))
            return errori::memoria_esaurita(errori::memoria_percorso);
        for (size_t i = 0; i < campioni.numero; ++i) {
            const int32_t label = campioni.label_di(i), classe = valutazione.previsioni[i];
            // Rows are true labels and columns predictions: with 10 classes, a 3 taken for a 5 is
            // counted at index 35. Both must be below `classi` for the index to stay in its row.
            ++valutazione.confusione[static_cast<size_t>(label) * valutazione.classi + classe];
            valutazione.corrette += label == classe;
        }
        return valutazione;
    } catch (const std::bad_alloc&) {
        return errori::memoria_esaurita(errori::memoria_percorso);
    }
}

}  // namespace classificatore
