// The page's library: what its Web Worker (lavoratore.js) calls, in C, over one network and one
// set of samples held here. Files (the IDX pair, weight files) pass through emscripten's file
// system in memory, so that the library's own readers and writer, and their messages, are the
// ones used. A failure returns -1 and leaves its message for pg_errore(); the network and the
// samples are then as they were.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <classificatore/classificatore.h>
#include <classificatore/dataset/cifra.h>
#include <classificatore/dataset/idx.h>
#include <classificatore/inference/valutazione.h>
#include <classificatore/network/forma.h>
#include <classificatore/network/rete.h>
#include <classificatore/training/addestramento.h>
#include <classificatore/weights/file_pesi.h>

using namespace classificatore;

namespace {

struct Pagina {
    ReteNeurale rete;
    StatoAddestramento stato;
    std::optional<InsiemeIdx> insieme;
    std::vector<int32_t> previsioni;  // of the last pg_valuta(), in order
    std::vector<double> uscite;       // of the last pg_classifica()
    std::string errore;
};

Pagina& pagina() {
    static Pagina p;
    return p;
}

int fallisci(const Errore& errore) {
    pagina().errore = errore.messaggio();
    return -1;
}

int fallisci(const char* messaggio) {
    pagina().errore = messaggio;
    return -1;
}

// The samples from..from + quanti - 1, or a message when there are none there.
std::optional<Campioni> parte(int32_t da, int32_t quanti) {
    const Pagina& p = pagina();
    if (!p.insieme) {
        fallisci("Nessun campione: i file di MNIST non sono caricati");
        return std::nullopt;
    }
    if (da < 0 || quanti < 1 || static_cast<size_t>(da) + static_cast<size_t>(quanti) > p.insieme->numero()) {
        fallisci("Campioni fuori dall'insieme");
        return std::nullopt;
    }
    return p.insieme->campioni().parte(static_cast<size_t>(da), static_cast<size_t>(quanti));
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* pg_errore() { return pagina().errore.c_str(); }

// Reads the IDX pair at the two paths; the number of samples.
EMSCRIPTEN_KEEPALIVE int pg_carica_mnist(const char* immagini, const char* label) {
    Risultato<InsiemeIdx> letto = leggi_idx(immagini, label);
    if (!letto) return fallisci(letto.errore());
    if (letto->ingressi() != numero_pixel) return fallisci("Immagini che non sono di 28x28 pixel");
    pagina().insieme = std::move(*letto);
    pagina().previsioni.clear();
    return static_cast<int>(pagina().insieme->numero());
}

// A new network of 784 inputs and these widths, drawn from the seed as the program draws it.
EMSCRIPTEN_KEEPALIVE int pg_crea(const int32_t* larghezze, int32_t strati, uint32_t seme) {
    Risultato<ReteNeurale> rete =
        crea_rete(ingressi_del_programma, std::span<const int32_t>(larghezze, static_cast<size_t>(strati)), seme);
    if (!rete) return fallisci(rete.errore());
    pagina().rete = std::move(*rete);
    pagina().stato = StatoAddestramento();
    return 0;
}

// Trains on samples da..da + quanti - 1 in order at the rate: one piece of an epoch, the same
// bits as the whole epoch in one call. The right answers among them, predicted before each
// correction (the program's accuracy line counts these).
EMSCRIPTEN_KEEPALIVE int pg_addestra(int32_t da, int32_t quanti, double tasso) {
    const std::optional<Campioni> campioni = parte(da, quanti);
    if (!campioni) return -1;
    Risultato<ConteggioEpoca> conteggio = epoca_di_addestramento(pagina().rete, *campioni, tasso, pagina().stato);
    if (!conteggio) return fallisci(conteggio.errore());
    return static_cast<int>(conteggio->corrette);
}

// The right answers on samples da..da + quanti - 1, without training; pg_previsione(i) then
// gives each one's answer.
EMSCRIPTEN_KEEPALIVE int pg_valuta(int32_t da, int32_t quanti) {
    const std::optional<Campioni> campioni = parte(da, quanti);
    if (!campioni) return -1;
    Risultato<Valutazione> valutazione = valuta(pagina().rete, *campioni);
    if (!valutazione) return fallisci(valutazione.errore());
    pagina().previsioni = std::move(valutazione->previsioni);
    return static_cast<int>(valutazione->corrette);
}

EMSCRIPTEN_KEEPALIVE int pg_previsione(int32_t i) {
    const std::vector<int32_t>& previsioni = pagina().previsioni;
    return i >= 0 && static_cast<size_t>(i) < previsioni.size() ? previsioni[static_cast<size_t>(i)] : -1;
}

// Sample i's 784 pixels and its label, where they lie.
EMSCRIPTEN_KEEPALIVE const uint8_t* pg_pixel(int32_t i) {
    const std::optional<Campioni> campioni = parte(i, 1);
    return campioni ? campioni->pixel : nullptr;
}

EMSCRIPTEN_KEEPALIVE int pg_label(int32_t i) {
    const std::optional<Campioni> campioni = parte(i, 1);
    return campioni ? campioni->label_di(0) : -1;
}

// The network's answer to 784 pixels; pg_uscita(k) then gives output k's sigmoid.
EMSCRIPTEN_KEEPALIVE int pg_classifica(const uint8_t* pixel) {
    Risultato<Classificazione> risposta = classifica(pagina().rete, std::span<const uint8_t>(pixel, numero_pixel));
    if (!risposta) return fallisci(risposta.errore());
    pagina().uscite = std::move(risposta->uscite);
    return risposta->classe;
}

EMSCRIPTEN_KEEPALIVE double pg_uscita(int32_t k) {
    const std::vector<double>& uscite = pagina().uscite;
    return k >= 0 && static_cast<size_t>(k) < uscite.size() ? uscite[static_cast<size_t>(k)] : 0.0;
}

// A drawing of larghezza x altezza grey levels made into the 28x28 input, into `cifra`.
EMSCRIPTEN_KEEPALIVE int pg_cifra(const uint8_t* grigi, int32_t larghezza, int32_t altezza, uint8_t* cifra) {
    Risultato<std::array<uint8_t, 784>> immagine = cifra_come_mnist(grigi, larghezza, altezza);
    if (!immagine) return fallisci(immagine.errore());
    std::memcpy(cifra, immagine->data(), immagine->size());
    return 0;
}

// The network's shape: its layers, and each one's perceptrons.
EMSCRIPTEN_KEEPALIVE int pg_strati() { return static_cast<int>(pagina().rete.layers.size()); }

EMSCRIPTEN_KEEPALIVE int pg_larghezza(int32_t l) {
    const std::vector<Layer>& layers = pagina().rete.layers;
    return l >= 0 && static_cast<size_t>(l) < layers.size() ? layers[static_cast<size_t>(l)].numero_percettroni() : 0;
}

// The weights of perceptron k of layer 0 (784 of them), into `pesi`.
EMSCRIPTEN_KEEPALIVE int pg_pesi_primo_strato(int32_t k, double* pesi) {
    const ReteNeurale& rete = pagina().rete;
    if (rete.layers.empty() || k < 0 || k >= rete.layers[0].numero_percettroni()) return fallisci("Percettrone inesistente");
    const std::vector<double>& suoi = rete.layers[0].percettroni[static_cast<size_t>(k)].pesi;
    if (suoi.size() != numero_pixel) return fallisci("Percettrone inesistente");
    std::memcpy(pesi, suoi.data(), suoi.size() * sizeof(double));
    return 0;
}

// Saves the network as a weight file at the path.
EMSCRIPTEN_KEEPALIVE int pg_salva(const char* percorso) {
    const Fallimento fallimento = scrivi_rete(percorso, pagina().rete);
    return fallimento ? fallisci(*fallimento) : 0;
}

// Reads a weight file from the path; it replaces the network only when it answers MNIST's
// samples: 784 inputs and an output for each of the ten digits.
EMSCRIPTEN_KEEPALIVE int pg_carica_pesi(const char* percorso) {
    Risultato<ReteNeurale> letta = leggi_rete(percorso);
    if (!letta) return fallisci(letta.errore());
    static const uint8_t nero[numero_pixel] = {};
    static const uint8_t nove = 9;
    const Campioni prova{nero, numero_pixel, &nove, 1, 1, numero_pixel};
    const Fallimento difetto = verifica_campioni(*letta, prova, "Caricamento della rete");
    if (difetto) return fallisci(*difetto);
    pagina().rete = std::move(*letta);
    pagina().stato = StatoAddestramento();
    return 0;
}

}  // extern "C"
