// One epoch over mnist/ from the benchmark's network: by the plain functions, by the program's
// addestra() (whatever engine it runs), by the library's epoca_di_addestramento() on the pixels
// or on the same inputs given as float64 values (pixel / 255.0, made before the clock starts),
// or the library's evaluation of the same samples without training. Prints its accuracy line and
// its seconds.
//
//   build/bench/bench/epoca semplice|addestra|libreria|valori|valuta
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comune.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/network/forma.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"

using namespace classificatore;

int main(int argc, char** argv) {
    const std::string modo = argc == 2 ? argv[1] : "";
    if (modo != "semplice" && modo != "addestra" && modo != "libreria" && modo != "valori" &&
        modo != "valuta") {
        std::fprintf(stderr, "uso: epoca semplice|addestra|libreria|valori|valuta\n");
        return 2;
    }
    const auto dataset = mnist();
    if (!dataset) {
        std::fprintf(stderr, "epoca: manca mnist/ (scripts/get-mnist)\n");
        return 2;
    }
    ReteNeurale rete = rete_del_programma();
    Campioni campioni = campioni_di(*dataset);
    std::vector<double> valori;
    std::vector<uint8_t> label;
    if (modo == "valori") {
        for (const Immagine& immagine : dataset->immagini) {
            for (uint8_t pixel : immagine.pixel) valori.push_back(pixel / 255.0);
            label.push_back(immagine.label);
        }
        campioni = *campioni_da(std::span<const double>(valori), label, numero_pixel);
    }
    const auto inizio = std::chrono::steady_clock::now();
    int64_t corrette = -1;
    if (modo == "semplice") {
        addestra_semplice(rete, *dataset);
    } else if (modo == "addestra") {
        addestra(rete, *dataset);
    } else if (modo == "libreria" || modo == "valori") {
        const auto conteggio = epoca_di_addestramento(rete, campioni, LRE);
        if (conteggio) corrette = conteggio->corrette;
    } else {
        const auto valutazione = valuta(rete, campioni);
        if (valutazione) corrette = valutazione->corrette;
    }
    const std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
    if (modo == "libreria" || modo == "valori" || modo == "valuta") {
        if (corrette < 0) return 1;
        std::printf("Risposte corrette: %d%%\n", percentuale_corrette(corrette, campioni.numero));
    }
    std::printf("secondi: %.3f\n", durata.count());
    return 0;
}
