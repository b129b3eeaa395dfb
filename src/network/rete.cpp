#include "classificatore/network/rete.h"

#include "classificatore/network/forma.h"
#include "classificatore/programma/rete.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "errori/errori.h"

namespace classificatore {

TabellaLayer tabella_per(const ReteNeurale& rete) {
    TabellaLayer tabella(rete.layers.size());
    for (size_t l = 0; l < rete.layers.size(); ++l)
        tabella[l].assign(rete.layers[l].percettroni.size(), 0.0);
    return tabella;
}

// glibc's srand(): word i of the state is 16807 times word i - 1 modulo 2^31 - 1, by Schrage's
// method as glibc computes it; then the first 310 draws are thrown away.
Generatore::Generatore(uint32_t seme) {
    int32_t parola = seme == 0 ? 1 : static_cast<int32_t>(seme);
    stato[0] = parola;
    for (size_t i = 1; i < stato.size(); ++i) {
        const int32_t alto = parola / 127773, basso = parola % 127773;
        parola = 16807 * basso - 2836 * alto;
        if (parola < 0) parola += 2147483647;
        stato[i] = parola;
    }
    for (int i = 0; i < 310; ++i) estrai();
}

// glibc's random_r(): the word at `avanti` grows by the one at `indietro`, three places behind
// it, modulo 2^32; the draw is its top 31 bits.
int32_t Generatore::estrai() {
    const uint32_t parola =
        static_cast<uint32_t>(stato[avanti]) + static_cast<uint32_t>(stato[indietro]);
    stato[avanti] = static_cast<int32_t>(parola);
    avanti = (avanti + 1) % static_cast<int32_t>(stato.size());
    indietro = (indietro + 1) % static_cast<int32_t>(stato.size());
    return static_cast<int32_t>(parola >> 1);
}

namespace {

// The order of the operations fixes the bits of the result.
double da_estrazione(int r) {
    const int v = r % 101;
    return v * 0.01 * 2.0 - 1.0;
}

template <typename Estrai>
Percettrone percettrone_da(int32_t numero_pesi, Estrai& estrai) {
    Percettrone percettrone;
    percettrone.pesi.resize(numero_pesi > 0 ? static_cast<size_t>(numero_pesi) : 0);
    for (double& peso : percettrone.pesi) peso = da_estrazione(estrai());
    percettrone.bias = da_estrazione(estrai());  // drawn after the weights
    return percettrone;
}

template <typename Estrai>
Layer layer_da(int32_t numero_percettroni, int32_t numero_pesi, Estrai& estrai) {
    Layer layer;
    layer.percettroni.reserve(numero_percettroni > 0 ? static_cast<size_t>(numero_percettroni) : 0);
    for (int32_t k = 0; k < numero_percettroni; ++k)
        layer.percettroni.push_back(percettrone_da(numero_pesi, estrai));
    return layer;
}

int32_t larghezza_layer(int32_t i, int32_t numero_layer, int32_t larghezza_base,
                        int32_t numero_uscite) {
    if (i == numero_layer - 1) return numero_uscite;
    const double quota = static_cast<double>(numero_layer - i) / numero_layer;
    return static_cast<int32_t>(larghezza_base * quota);  // truncated: 204.8 gives 204
}

// The program's network, printing each layer's width and the weight count.
template <typename Estrai>
ReteNeurale rete_del_programma(int32_t numero_ingressi, int32_t numero_layer,
                               int32_t larghezza_base, int32_t numero_uscite, Estrai estrai) {
    ReteNeurale rete;
    int64_t numero_parametri = 0;  // wide, so that no shape can overflow it
    for (int32_t i = 0; i < numero_layer; ++i) {
        const int32_t larghezza = larghezza_layer(i, numero_layer, larghezza_base, numero_uscite);
        std::printf("Layer %d -> percettroni: %d\n", i, larghezza);
        const int32_t ingressi = i == 0 ? numero_ingressi : rete.layers.back().numero_percettroni();
        rete.layers.push_back(layer_da(larghezza, ingressi, estrai));
        numero_parametri += static_cast<int64_t>(rete.layers.back().numero_percettroni()) *
                            (ingressi > 0 ? ingressi : 0);
    }
    std::printf("Rete neurale da %" PRId64 " parametri\n", numero_parametri);
    return rete;
}

Errore forma_rifiutata(std::string motivo) {
    return errori::rifiuto(errori::forma_non_valida, std::move(motivo));
}

}  // namespace

double randomico() { return da_estrazione(std::rand()); }

double randomico(Generatore& generatore) { return da_estrazione(generatore.estrai()); }

Percettrone inizializza_percettrone(int32_t numero_pesi) {
    auto estrai = [] { return std::rand(); };
    return percettrone_da(numero_pesi, estrai);
}

Layer inizializza_layer(int32_t numero_percettroni, int32_t numero_pesi) {
    auto estrai = [] { return std::rand(); };
    return layer_da(numero_percettroni, numero_pesi, estrai);
}

ReteNeurale inizializza_rete_neurale(int32_t numero_ingressi, int32_t numero_layer,
                                     int32_t larghezza_base, int32_t numero_uscite) {
    // The program draws from the C runtime's generator, seeded from the clock.
    std::srand(static_cast<uint32_t>(std::time(nullptr)));
    return rete_del_programma(numero_ingressi, numero_layer, larghezza_base, numero_uscite,
                              [] { return std::rand(); });
}

ReteNeurale inizializza_rete_neurale_con_seme(int32_t numero_ingressi, int32_t numero_layer,
                                              int32_t larghezza_base, int32_t numero_uscite,
                                              uint32_t seme) {
    Generatore generatore(seme);
    return rete_del_programma(numero_ingressi, numero_layer, larghezza_base, numero_uscite,
                              [&generatore] { return generatore.estrai(); });
}

Risultato<std::vector<int32_t>> larghezze_del_programma(int32_t numero_layer, int32_t larghezza_base,
                                                        int32_t numero_uscite) {
    if (numero_layer < 1) return forma_rifiutata("la rete non ha layer");
    if (numero_uscite < 1) return forma_rifiutata("il layer di uscita ha meno di 1 percettrone");
    // The hidden widths shrink with the layer's index: the last hidden layer is the narrowest.
    if (numero_layer > 1 && larghezza_layer(numero_layer - 2, numero_layer, larghezza_base, numero_uscite) < 1)
        return forma_rifiutata("il layer " + std::to_string(numero_layer - 2) + " avrebbe meno di 1 percettrone");
    // The weights between the layers alone (layer 0's inputs aside) must fit a network crea_rete
    // builds. Every width at least 1, this bounds the count of layers too: the loop stops after
    // at most a few thousand of them.
    std::vector<int32_t> larghezze;
    int64_t pesi = 0;
    for (int32_t i = 0; i < numero_layer; ++i) {
        larghezze.push_back(larghezza_layer(i, numero_layer, larghezza_base, numero_uscite));
        if (i > 0) pesi += int64_t{larghezze[i]} * larghezze[i - 1];
        if (pesi > INT32_MAX) return forma_rifiutata("la rete avrebbe più di 2147483647 pesi");
    }
    return larghezze;
}

std::vector<int32_t> larghezze_del_programma() {
    return *larghezze_del_programma(layer_del_programma, larghezza_base_del_programma,
                                    uscite_del_programma);
}

Risultato<ReteNeurale> crea_rete(int32_t numero_ingressi, std::span<const int32_t> larghezze,
                                 uint32_t seme) {
    if (auto difetto = difetto_di_forma(numero_ingressi, larghezze))
        return forma_rifiutata(std::move(*difetto));
    // A bound on what one call allocates, not a rule of the shape: a network read from a file
    // may have more.
    int64_t pesi = 0;
    int32_t ingressi = numero_ingressi;
    for (size_t l = 0; l < larghezze.size(); ++l) {
        pesi += static_cast<int64_t>(larghezze[l]) * ingressi;
        if (pesi > INT32_MAX) return forma_rifiutata("la rete ha più di 2147483647 pesi");
        ingressi = larghezze[l];
    }
    Generatore generatore(seme);
    auto estrai = [&generatore] { return generatore.estrai(); };
    try {
        ReteNeurale rete;
        rete.layers.reserve(larghezze.size());
        ingressi = numero_ingressi;
        for (const int32_t larghezza : larghezze) {
            rete.layers.push_back(layer_da(larghezza, ingressi, estrai));
            ingressi = larghezza;
        }
        return rete;
    } catch (const std::bad_alloc&) {
        return Errore{errori::memoria_rete, "", ENOMEM, "memoria esaurita"};
    }
}

int32_t ingressi_della_rete(const ReteNeurale& rete) {
    if (rete.layers.empty() || rete.layers[0].percettroni.empty()) return 0;
    return rete.layers[0].percettroni[0].numero_pesi();
}

}  // namespace classificatore
