// reti mostra: what a weight file holds: the shape, the parameter count, and per layer the range,
// mean and spread of its weights and of its biases; --pesi, every weight as the dump prints it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>

#include "classificatore/network/forma.h"
#include "classificatore/weights/file_pesi.h"
#include "classificatore/programma/stampa.h"
#include "reti/comandi.h"

namespace reti {

using namespace classificatore;

namespace {

// Smallest, largest, mean and standard deviation (of the population), summed in order.
struct Statistiche {
    double minimo = std::numeric_limits<double>::infinity();
    double massimo = -std::numeric_limits<double>::infinity();
    double somma = 0.0, somma_quadrati = 0.0;
    int64_t numero = 0;

    void aggiungi(double valore) {
        minimo = std::min(minimo, valore);
        massimo = std::max(massimo, valore);
        somma += valore;
        somma_quadrati += valore * valore;
        ++numero;
    }
    std::string testo() const {
        if (numero == 0) return "nessuno";
        const double media = somma / static_cast<double>(numero);
        const double varianza = std::max(0.0, somma_quadrati / static_cast<double>(numero) - media * media);
        char riga[160];
        std::snprintf(riga, sizeof riga, "da %.6g a %.6g, media %.6g, scarto %.6g", minimo, massimo, media,
                      std::sqrt(varianza));
        return riga;
    }
};

}  // namespace

Esito esegui_mostra(const OpzioniMostra& opzioni) {
    const auto rete = leggi_rete(opzioni.rete);
    if (!rete) return fallisci(rete.errore());
    // Any input count: mostra walks no pixels, only the layers, which must be the library's shape.
    if (const auto difetto = difetto_di_forma(*rete, ingressi_della_rete(*rete)))
        return fallisci(Errore{"Rete neurale non utilizzabile", opzioni.rete, 0, *difetto});
    int64_t pesi = 0, bias = 0;
    std::string forma = std::to_string(ingressi_della_rete(*rete));
    for (const Layer& layer : rete->layers) {
        forma += " -> " + std::to_string(layer.numero_percettroni());
        for (const Percettrone& percettrone : layer.percettroni) pesi += percettrone.numero_pesi();
        bias += layer.numero_percettroni();
    }
    std::printf("Forma: %s (%d layer)\n", forma.c_str(), rete->numero_layer());
    std::printf("Parametri: %lld (%lld pesi, %lld bias)\n", static_cast<long long>(pesi + bias),
                static_cast<long long>(pesi), static_cast<long long>(bias));
    for (int32_t l = 0; l < rete->numero_layer(); ++l) {
        Statistiche di_pesi, di_bias;
        for (const Percettrone& percettrone : rete->layers[static_cast<size_t>(l)].percettroni) {
            for (const double peso : percettrone.pesi) di_pesi.aggiungi(peso);
            di_bias.aggiungi(percettrone.bias);
        }
        std::printf("Layer %d: %d percettroni; pesi %s; bias %s\n", l,
                    rete->layers[static_cast<size_t>(l)].numero_percettroni(), di_pesi.testo().c_str(),
                    di_bias.testo().c_str());
    }
    if (uscita_scritta() != riuscito) return fallito;
    if (opzioni.pesi && !stampa_pesi_rete(*rete)) {
        // As the library says it of any line it could not write.
        std::fprintf(stderr, "Errore nella scrittura dello standard output: %s\n", std::strerror(errno));
        return fallito;
    }
    return riuscito;
}

}  // namespace reti
