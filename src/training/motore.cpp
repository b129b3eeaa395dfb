#include "training/motore.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "classificatore.h"
#include "inference/sigmoidi.h"
#include "inference/softmax.h"
#include "training/gradienti.h"
#include "training/limite.h"
#include "training/nuclei.h"
#include "training/percorso.h"

namespace {

// The kernels load whole vectors, so every array starts on a 64-byte boundary.
template <typename T>
struct Allineato {
    using value_type = T;
    Allineato() = default;
    template <typename U>
    Allineato(const Allineato<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{64}); }
    bool operator==(const Allineato&) const { return true; }
};
using Valori = std::vector<double, Allineato<double>>;

int32_t arrotonda(int32_t n, int32_t corsie) { return (n + corsie - 1) / corsie * corsie; }

// One layer in the engine's layout (nuclei.h). Padding lanes of every array stay +0.0.
struct Strato {
    int32_t percettroni = 0;
    int32_t larghezza = 0;  // percettroni rounded up to whole vectors
    int32_t righe = 0;      // layer 0: pixel rows; later layers: rows per tile
    Valori pesi, bias, z, uscite, delta;
};

struct Motore {
    const NucleiMotore* nuclei = nullptr;
    double limite = 0.0;
    bool entro_limite = true;
    bool denso = false;  // layer 0 holds a -0.0: every pixel is summed, zeros included
    std::vector<Strato> strati;
    std::vector<int32_t> pixel;  // the pixels a sample feeds to layer 0, ascending
    Valori valori;               // their inputs
    Valori somme;                // the back-propagated sums of one layer
    std::vector<double> uscita;  // a copy of the output row for the softmax
};

bool entro(double valore, double limite) { return std::fabs(valore) <= limite; }  // false for NaN

// Whether the engine can take the network, and whether layer 0 must be summed densely.
bool adatta(const ReteNeurale& rete, double limite, bool& denso) {
    if (limite == 0.0) return false;
    const int32_t ingressi = rete.layers[0].percettroni.empty()
                                 ? 0 : rete.layers[0].percettroni[0].numero_pesi();
    denso = false;
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        if (rete.layers[l].percettroni.empty()) return false;
        for (const Percettrone& percettrone : rete.layers[l].percettroni) {
            if (percettrone.numero_pesi() != ingressi && l == 0) return false;
            if (!entro(percettrone.bias, limite)) return false;
            for (double peso : percettrone.pesi) {
                if (!entro(peso, limite)) return false;
                if (l == 0 && peso == 0.0 && std::signbit(peso)) denso = true;
            }
        }
    }
    return true;
}

void prepara_strato(Strato& strato, int32_t percettroni, int32_t righe, int32_t corsie) {
    strato.percettroni = percettroni;
    strato.larghezza = arrotonda(percettroni, corsie);
    strato.righe = righe;
    strato.pesi.assign(static_cast<size_t>(righe) * strato.larghezza, 0.0);
    for (Valori* v : {&strato.bias, &strato.z, &strato.uscite, &strato.delta})
        v->assign(strato.larghezza, 0.0);
}

// Where weight j of perceptron k lives: a pixel row in layer 0, a tile row after it.
size_t posto(const Strato& strato, size_t l, int32_t corsie, int32_t k, int32_t j) {
    if (l == 0) return static_cast<size_t>(j) * strato.larghezza + k;
    return (static_cast<size_t>(k / corsie) * strato.righe + j) * corsie + k % corsie;
}

std::unique_ptr<Motore> impacchetta(const ReteNeurale& rete, const NucleiMotore& nuclei) {
    std::vector<int32_t> larghezze;
    for (const Layer& layer : rete.layers) larghezze.push_back(layer.numero_percettroni());
    const int32_t ingressi = rete.layers[0].percettroni.empty()
                                 ? 0 : rete.layers[0].percettroni[0].numero_pesi();
    auto motore = std::make_unique<Motore>();
    motore->limite = limite_dei_pesi(ingressi, larghezze);
    if (!adatta(rete, motore->limite, motore->denso)) return nullptr;
    motore->nuclei = &nuclei;
    const int32_t V = nuclei.corsie;
    motore->strati.resize(rete.layers.size());
    int32_t righe_massime = 0;
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        Strato& strato = motore->strati[l];
        const int32_t righe = l == 0 ? ingressi : motore->strati[l - 1].larghezza;
        prepara_strato(strato, larghezze[l], righe, V);
        righe_massime = std::max(righe_massime, righe);
        for (int32_t k = 0; k < strato.percettroni; ++k) {
            const Percettrone& percettrone = rete.layers[l].percettroni[k];
            strato.bias[k] = percettrone.bias;
            for (int32_t j = 0; j < percettrone.numero_pesi(); ++j)
                strato.pesi[posto(strato, l, V, k, j)] = percettrone.pesi[j];
        }
    }
    motore->pixel.resize(ingressi);
    motore->valori.resize(ingressi);
    motore->somme.resize(righe_massime);
    motore->uscita.resize(larghezze.back());
    return motore;
}

void restituisci(const Motore& motore, ReteNeurale& rete) {
    const int32_t V = motore.nuclei->corsie;
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const Strato& strato = motore.strati[l];
        for (int32_t k = 0; k < strato.percettroni; ++k) {
            Percettrone& percettrone = rete.layers[l].percettroni[k];
            percettrone.bias = strato.bias[k];
            for (int32_t j = 0; j < percettrone.numero_pesi(); ++j)
                percettrone.pesi[j] = strato.pesi[posto(strato, l, V, k, j)];
        }
    }
}

// The pixels layer 0 must read: the non-zero ones, which change its sums and weights (limite.h).
int32_t raccogli_pixel(Motore& motore, const Immagine& campione) {
    int32_t quanti = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(motore.pixel.size()); ++i) {
        if (campione.pixel[i] == 0 && !motore.denso) continue;
        motore.pixel[quanti] = i;
        motore.valori[quanti] = ingresso_pixel(campione.pixel[i]);
        ++quanti;
    }
    return quanti;
}

// The sigmoid of sigmoide(), from z = bias + s.
void attiva(Strato& strato) {
    for (int32_t k = 0; k < strato.percettroni; ++k)
        strato.uscite[k] = 1.0 / (1.0 + std::exp(-strato.z[k]));
}

void avanti(Motore& motore, int32_t quanti) {
    Strato& primo = motore.strati[0];
    motore.nuclei->avanti_pixel(primo.pesi.data(), primo.larghezza, motore.pixel.data(),
                                motore.valori.data(), quanti, primo.bias.data(), primo.z.data());
    attiva(primo);
    for (size_t l = 1; l < motore.strati.size(); ++l) {
        Strato& strato = motore.strati[l];
        motore.nuclei->avanti_tessere(strato.pesi.data(), strato.righe,
                                      strato.larghezza / motore.nuclei->corsie,
                                      motore.strati[l - 1].uscite.data(), strato.bias.data(),
                                      strato.z.data());
        attiva(strato);
    }
}

// previsione_softmax() on a copy: it overwrites the row it is given.
int32_t prevedi(Motore& motore) {
    const Strato& ultimo = motore.strati.back();
    for (int32_t k = 0; k < ultimo.percettroni; ++k) motore.uscita[k] = ultimo.uscite[k];
    return previsione_softmax(motore.uscita);
}

// The output row of elabora_gradienti().
void delta_di_uscita(Strato& ultimo, uint8_t label) {
    for (int32_t k = 0; k < ultimo.percettroni; ++k) {
        const double y = ultimo.uscite[k];
        const double errore = (k == label ? 1.0 : 0.0) - y;
        ultimo.delta[k] = derivata_sigmoide(y) * errore;
    }
}

// The bias part of the correction functions of correzione.h.
bool correggi_bias(Strato& strato, double limite) {
    bool entro_tutti = true;
    for (int32_t k = 0; k < strato.percettroni; ++k) {
        strato.bias[k] = LRE * strato.delta[k] + strato.bias[k];
        entro_tutti &= entro(strato.bias[k], limite);
    }
    return entro_tutti;
}

// Layers from the output down: each pass sums the deltas of the layer below from the weights
// before it corrects them, as discesa_gradiente() does before aggiorna_pesi().
void indietro(Motore& motore, int32_t quanti) {
    const NucleiMotore& nuclei = *motore.nuclei;
    bool entro_tutti = true;
    for (size_t l = motore.strati.size() - 1; l >= 1; --l) {
        Strato& strato = motore.strati[l];
        Strato& sotto = motore.strati[l - 1];
        entro_tutti &= nuclei.indietro_e_correggi(
            strato.pesi.data(), strato.righe, strato.larghezza / nuclei.corsie,
            sotto.uscite.data(), strato.delta.data(), motore.somme.data(), motore.limite);
        entro_tutti &= correggi_bias(strato, motore.limite);
        for (int32_t j = 0; j < sotto.percettroni; ++j)
            sotto.delta[j] = motore.somme[j] * derivata_sigmoide(sotto.uscite[j]);
    }
    Strato& primo = motore.strati[0];
    entro_tutti &= nuclei.correggi_pixel(primo.pesi.data(), primo.larghezza, motore.pixel.data(),
                                         motore.valori.data(), quanti, primo.delta.data(),
                                         motore.limite);
    entro_tutti &= correggi_bias(primo, motore.limite);
    motore.entro_limite = entro_tutti;
}

bool allena(Motore& motore, const Immagine& campione) {
    const int32_t quanti = raccogli_pixel(motore, campione);
    avanti(motore, quanti);
    const bool giusta = prevedi(motore) == campione.label;
    delta_di_uscita(motore.strati.back(), campione.label);
    indietro(motore, quanti);
    return giusta;
}

}  // namespace

EsitoMotore addestra_con_motore(ReteNeurale& rete, std::span<const Immagine> campioni) {
    EsitoMotore esito;
    if (campioni.empty()) return esito;
    std::unique_ptr<Motore> motore;
    try {
        motore = impacchetta(rete, nuclei_attivi());
    } catch (const std::bad_alloc&) {
        return esito;  // the plain path needs no more memory than the records
    }
    if (!motore) return esito;
    for (const Immagine& campione : campioni) {
        esito.corrette += allena(*motore, campione);
        ++esito.campioni;
        if (!motore->entro_limite) break;
    }
    restituisci(*motore, rete);
    return esito;
}
