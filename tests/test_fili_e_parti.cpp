// The threads a call may use, and an epoch given in parts: neither changes a bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "macchina/processori.h"
#include "motore/scelta_nuclei.h"
#include "squadra/squadra.h"

namespace {

// Samples of 784 pixels, a third of them lit, one after the other, and their labels.
struct Insieme {
    std::vector<uint8_t> pixel, label;
    Campioni campioni() const { return *campioni_da(pixel, label, 784); }
};

Insieme insieme_di_prova(size_t numero, unsigned seme) {
    Insieme insieme{std::vector<uint8_t>(numero * 784), std::vector<uint8_t>(numero)};
    std::srand(seme);
    for (uint8_t& p : insieme.pixel) p = std::rand() % 3 == 0 ? static_cast<uint8_t>(std::rand()) : 0;
    for (uint8_t& l : insieme.label) l = static_cast<uint8_t>(std::rand() % 10);
    return insieme;
}

struct Addestrata {
    std::vector<int64_t> corrette;
    std::vector<uint64_t> bit;
    int32_t membri = -1;  // of the last epoch
};

// `epoche` epochs on one state capped at `fili` threads.
Addestrata addestra(ReteNeurale rete, const Campioni& campioni, int epoche, int32_t fili) {
    Addestrata esito;
    StatoAddestramento stato;
    stato.imposta_fili(fili);
    for (int e = 0; e < epoche; ++e) {
        const auto conteggio = epoca_di_addestramento(rete, campioni, LRE, stato);
        esito.corrette.push_back(conteggio ? conteggio->corrette : -1);
    }
    esito.bit = bit_della_rete(rete);
    esito.membri = stato.membri_ultima_squadra();
    return esito;
}

}  // namespace

// One thread, two and every CPU, with the team's own timing and with the team made to run
// whatever its pace: the same counts and bits, the team never larger than the cap; and the same
// evaluation and classification at any cap.
TEST(FiliEParti, OgniNumeroDiFiliDaGliStessiBit) {
    const Insieme insieme = insieme_di_prova(1200, 3);
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 11);
    const Addestrata uno = addestra(rete, insieme.campioni(), 2, 1);
    EXPECT_EQ(uno.membri, 1);
    const int32_t cpu = processori_utilizzabili();
    for (const bool a_tempo : {true, false}) {
        const SquadraForzata squadra({0, 0, a_tempo, -1});
        for (const int32_t fili : {2, 3, 0}) {
            SCOPED_TRACE(testing::Message() << fili << " fili, a tempo " << a_tempo);
            const Addestrata altra = addestra(rete, insieme.campioni(), 2, fili);
            EXPECT_EQ(altra.corrette, uno.corrette);
            EXPECT_EQ(primo_diverso(altra.bit, uno.bit), -1);
            const int32_t massimo = std::min(fili > 0 ? std::min(fili, cpu) : cpu, 8);
            if (a_tempo)
                EXPECT_LE(altra.membri, massimo);
            else
                EXPECT_EQ(altra.membri, massimo >= 2 ? massimo : 1);
        }
    }
    const auto tutti = valuta(rete, insieme.campioni());
    const auto classi = classifica(rete, insieme.campioni());
    ASSERT_TRUE(tutti && classi);
    for (const int32_t fili : {1, 2, 5}) {
        SCOPED_TRACE(fili);
        const auto valutazione = valuta(rete, insieme.campioni(), fili);
        const auto classificazione = classifica(rete, insieme.campioni(), fili);
        ASSERT_TRUE(valutazione && classificazione);
        EXPECT_EQ(valutazione->previsioni, tutti->previsioni);
        EXPECT_EQ(valutazione->confusione, tutti->confusione);
        EXPECT_EQ(classificazione->previsioni, classi->previsioni);
        EXPECT_EQ(classificazione->uscite, classi->uscite);
    }
}

// How many threads trained the end of the last epoch: the team's members only when the team
// finished it; 1 when the engine or the plain functions did.
TEST(FiliEParti, IMembriDellUltimaSquadraSonoQuelliCheHannoFinitoLEpoca) {
    const Insieme insieme = insieme_di_prova(600, 8);
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 12);
    ReteNeurale oltre = rete;
    oltre.layers[1].percettroni[0].pesi[0] = 1e300;  // beyond the engine's bound: the plain path
    const struct {
        const char* caso;
        OpzioniSquadra squadra;
        int32_t fili;
        size_t campioni;
        const ReteNeurale& rete;
        int32_t membri;
    } casi[] = {
        {"la squadra finisce", {3, 0, false, -1}, 0, 600, rete, 3},
        {"la squadra cede al motore", {3, 0, false, 50}, 0, 600, rete, 1},
        {"un filo", {0, 0, false, -1}, 1, 600, rete, 1},
        {"pochi campioni", {}, 0, 100, rete, 1},
        {"il percorso semplice", {3, 0, false, -1}, 0, 600, oltre, 1},
    };
    EXPECT_EQ(StatoAddestramento().membri_ultima_squadra(), 0);
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.caso);
        const SquadraForzata squadra(caso.squadra);
        EXPECT_EQ(addestra(caso.rete, insieme.campioni().parte(0, caso.campioni), 1, caso.fili).membri,
                  caso.membri);
    }
}
