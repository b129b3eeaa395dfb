// reti's four commands: what each is given once its options are parsed and checked, and the
// function that carries it out and returns the process's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reti/dati.h"
#include "reti/esito.h"

namespace reti {

struct OpzioniAddestra {
    OrigineDati dati;
    std::vector<int32_t> larghezze;  // the program's when not given
    double tasso = 0.1;
    int32_t epoche = 50;
    std::optional<uint32_t> seme;     // from the clock when not given
    int32_t prova = 0;                // the last N samples held out; 0: none
    OrigineDati dati_di_prova;        // or a pair of files of their own
    std::string salva, riprendi, csv;
    bool ogni_epoca = false, fino_a_perfetta = false;
    int32_t fili = 0;                 // --fili: at most this many threads; 0: every usable CPU
};

struct OpzioniValuta {
    std::string rete;
    OrigineDati dati;
    int64_t da = 0;
    std::optional<int64_t> quanti;
    bool json = false;
    int32_t fili = 0;
};

struct OpzioniClassifica {
    std::string rete;
    std::vector<std::string> file_immagini;
    OrigineDati idx;  // --immagini F --etichette F instead of picture files
    bool mostra = false;
    int32_t fili = 0;
};

struct OpzioniMostra {
    std::string rete;
    bool pesi = false;
};

Esito esegui_addestra(const OpzioniAddestra& opzioni);
Esito esegui_valuta(const OpzioniValuta& opzioni);
Esito esegui_classifica(const OpzioniClassifica& opzioni);
Esito esegui_mostra(const OpzioniMostra& opzioni);

}  // namespace reti
