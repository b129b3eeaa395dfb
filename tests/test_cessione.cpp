// When a team gives its samples back to the engine, from the ticks alone: a team faster than the
// engine keeps going through a stall its lead covers, and a team slower than it, or one the host
// has slowed after a good start, stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "squadra/cessione.h"

using namespace classificatore::squadra;

namespace {

// The engine's ticks a sample in every case.
constexpr double ritmo_motore = 100.0;

// The sample after which the rule stops a team whose i-th sample (from 1) takes durata(i) ticks,
// started at tick 1,000 and given `campioni` and `margine`; 0 when it never stops. `fredda`:
// whether it stopped on a cold start.
int64_t ceduto_dopo(const std::function<uint64_t(int64_t)>& durata, int64_t campioni,
                    int64_t prova = campioni_di_prova, bool* fredda = nullptr,
                    double margine = campioni_di_margine) {
    Cessione cessione{.ritmo = ritmo_motore, .prova = prova, .margine = margine, .inizio = 1000};
    uint64_t ora = cessione.inizio;
    for (int64_t fatti = 1; fatti <= campioni; ++fatti) {
        ora += durata(fatti);
        if (da_cedere(cessione, fatti, ora)) {
            if (fredda) *fredda = cessione.fredda;
            return fatti;
        }
    }
    return 0;
}

TEST(Cessione, LaSquadraCedeSoloQuandoIlMotoreSarebbePiuRapido) {
    struct Caso {
        std::string nome;
        std::function<uint64_t(int64_t)> durata;
        int64_t atteso;
        bool fredda = false;  // stopped behind by the margin before its proof ended
        double margine = campioni_di_margine;
    };
    const std::vector<Caso> casi = {
        {"twice as fast as the engine", [](int64_t) { return 50; }, 0},
        {"a first sample slowed within the margin",
         [](int64_t i) { return i == 1 ? 30000 : 50; }, 0},
        // The same sample where what is left of the call's margin is 100 samples.
        {"a first sample slowed beyond what is left of the call's margin",
         [](int64_t i) { return i == 1 ? 30000 : 50; }, 1, true, 100},
        // 50,000 ticks, the engine's 500 samples, where the margin is its 400.
        {"a first sample slowed beyond the margin",
         [](int64_t i) { return i == 1 ? 50000 : 50; }, 1, true},
        // 80,000 ticks: beyond the margin, and the old stretch's limit, but within the lead
        // of 5,000 samples at twice the engine's pace.
        {"a stall the team's lead covers", [](int64_t i) { return i == 5000 ? 80000 : 50; }, 0},
        // Within the margin all along, but not 0.9 of the engine's time over the proof.
        {"about as fast as the engine", [](int64_t) { return 95; }, campioni_di_rodaggio + campioni_di_prova},
        {"three times slower than the engine", [](int64_t) { return 300; }, 201, true},
        // Its lead would last past sample 3,400; the stretch that began at 2,216 stops it.
        {"a host that turns busy after a good start",
         [](int64_t i) { return i <= 2000 ? 50 : 200; }, 2967},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        bool fredda = false;
        EXPECT_EQ(ceduto_dopo(caso.durata, 8000, campioni_di_prova, &fredda, caso.margine), caso.atteso);
        EXPECT_EQ(fredda, caso.fredda);
    }
    // With no proof the team never stops.
    EXPECT_EQ(ceduto_dopo([](int64_t) { return 300; }, 8000, 0), 0);
}

TEST(Cessione, IlRitmoLasciaFuoriAvvioERodaggio) {
    Cessione cessione{.ritmo = ritmo_motore, .prova = campioni_di_prova, .inizio = 1000};
    uint64_t ora = cessione.inizio + 30000;  // the threads' start-up
    for (int64_t fatti = 1; fatti <= 600; ++fatti) {
        ora += fatti <= 3 ? 2000 : 40;  // three slow first samples
        ASSERT_FALSE(da_cedere(cessione, fatti, ora));
        if (fatti == campioni_di_rodaggio + campioni_di_prova - 1) {
            EXPECT_EQ(ritmo_dopo_il_rodaggio(cessione, fatti, ora), 0.0);  // too few to go by
        }
    }
    EXPECT_EQ(ritmo_dopo_il_rodaggio(cessione, 600, ora), 40.0);
}

// A call's runs share one margin: a busy host that stops every run the call starts (a
// measurement's sizes, a cold start's second run) costs about that margin, not one a run.
TEST(Cessione, LeCorseDiUnaChiamataSiDividonoIlSuoMargine) {
    EXPECT_EQ(margine_della_chiamata(500), campioni_di_margine);  // a short call: one margin
    EXPECT_EQ(margine_della_chiamata(10000), 625.0);              // the program's epoch: a sixteenth
    // Runs three times slower than the engine, each started on what the call has left.
    double margine = margine_della_chiamata(10000), perso = 0.0;
    int corse = 0;
    while (margine >= margine_minimo) {
        Cessione cessione{.ritmo = ritmo_motore,
                          .prova = campioni_di_prova,
                          .margine = std::min(margine, static_cast<double>(campioni_di_margine)),
                          .inizio = 1000};
        uint64_t ora = cessione.inizio + 2000;  // its start-up: 20 samples of the engine's
        int64_t fatti = 0;
        do {
            ora += 300;
        } while (!da_cedere(cessione, ++fatti, ora));
        EXPECT_TRUE(cessione.fredda);
        const double indietro = ritardo(cessione, fatti, ora);
        EXPECT_GT(indietro, cessione.margine);
        EXPECT_LE(indietro, cessione.margine + 2);  // one sample late at most
        margine -= indietro;
        perso += indietro;
        ++corse;
    }
    EXPECT_EQ(corse, 2);
    EXPECT_LE(perso, margine_della_chiamata(10000) + 2 * 2);
}

}  // namespace
