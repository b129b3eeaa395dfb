// The threads a call may use, and an epoch given in parts: neither changes a bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/programma/correzione.h"
#include "classificatore/programma/gradienti.h"
#include "classificatore/programma/sigmoidi.h"
#include "classificatore/training/addestramento.h"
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
    for (uint8_t& p : insieme.pixel)
        p = std::rand() % 3 == 0 ? static_cast<uint8_t>(std::rand()) : 0;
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
        const SquadraForzata squadra({.a_tempo = a_tempo});
        for (const int32_t fili : {2, 3, 0}) {
            SCOPED_TRACE(testing::Message() << fili << " fili, a tempo " << a_tempo);
            const Addestrata altra = addestra(rete, insieme.campioni(), 2, fili);
            EXPECT_EQ(altra.corrette, uno.corrette);
            EXPECT_EQ(primo_diverso(altra.bit, uno.bit), -1);
            // The cap, the CPUs, and layer 0's 8 lines of 8 values.
            const int32_t massimo = std::min(fili > 0 ? std::min(fili, cpu) : cpu, 8);
            if (a_tempo) {
                EXPECT_LE(altra.membri, massimo);
            } else {
                EXPECT_EQ(altra.membri, massimo >= 2 ? massimo : 1);
            }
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
        {"la squadra finisce", {.membri = 3, .a_tempo = false}, 0, 600, rete, 3},
        {"la squadra cede al motore", {.membri = 3, .a_tempo = false, .cedi_dopo = 50}, 0, 600, rete, 1},
        {"un filo", {.a_tempo = false}, 1, 600, rete, 1},
        {"pochi campioni", {}, 0, 100, rete, 1},
        {"il percorso semplice", {.membri = 3, .a_tempo = false}, 0, 600, oltre, 1},
    };
    EXPECT_EQ(StatoAddestramento().membri_ultima_squadra(), 0);
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.caso);
        const SquadraForzata squadra(caso.squadra);
        const Campioni campioni = insieme.campioni().parte(0, caso.campioni);
        EXPECT_EQ(addestra(caso.rete, campioni, 1, caso.fili).membri, caso.membri);
    }
}

namespace {

// The plain per-sample functions on samples a..b-1: the reference every path must equal.
int64_t semplice(ReteNeurale& rete, const Insieme& insieme, size_t da, size_t a) {
    int64_t corrette = 0;
    for (size_t i = da; i < a; ++i) {
        Immagine campione{};
        campione.label = insieme.label[i];
        std::memcpy(campione.pixel, &insieme.pixel[i * 784], 784);
        const TabellaLayer A = elabora_sigmoidi(rete, campione);
        TabellaLayer B = A;
        const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
        corrette += previsione_softmax(B.back()) == campione.label;
        aggiorna_pesi(rete, A, D, campione, LRE);
    }
    return corrette;
}

// What happens to the network between two parts of an epoch.
using Cambio = void (*)(ReteNeurale&);

struct Parti {
    int64_t corrette = 0;
    std::vector<uint64_t> bit;
};

// The epoch in parts of `passo` samples on one state, `cambio` made to the network after the
// part that ends at sample `dopo` (by the plain functions when `semplici`).
Parti in_parti(ReteNeurale rete, const Insieme& insieme, size_t passo, size_t dopo, Cambio cambio,
               bool semplici) {
    Parti esito;
    StatoAddestramento stato;
    for (size_t da = 0; da < insieme.label.size(); da += passo) {
        const size_t a = std::min(da + passo, insieme.label.size());
        if (semplici) {
            esito.corrette += semplice(rete, insieme, da, a);
        } else {
            const auto conteggio =
                epoca_di_addestramento(rete, insieme.campioni().parte(da, a - da), LRE, stato);
            EXPECT_TRUE(conteggio);
            esito.corrette += conteggio ? conteggio->corrette : 0;
        }
        if (a == dopo) cambio(rete);
    }
    esito.bit = bit_della_rete(rete);
    return esito;
}

class FiliEPartiSuOgniInsieme : public PerNuclei {};
INSTANTIATE_TEST_SUITE_P(, FiliEPartiSuOgniInsieme, ogni_insieme, nome_del_nucleo);

}  // namespace

// An epoch in parts of any size gives the bits of one call and of the plain functions; and a
// network changed between two parts (a weight, a bias, a +0.0 made -0.0, trained by another
// state, by the plain functions, on other kernels) is trained from what it holds then, never from
// the copy the last part left.
TEST_P(FiliEPartiSuOgniInsieme, UnEpocaInPartiDaIBitDiUnaChiamataEDelPercorsoSemplice) {
    const Insieme insieme = insieme_di_prova(700, 21);
    ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 31);
    rete.layers[0].percettroni[5].pesi[300] = 0.0;
    const Parti semplici = in_parti(rete, insieme, 700, 0, nullptr, true);
    for (const size_t passo : {700, 100, 1, 7, 333}) {
        SCOPED_TRACE(passo);
        const Parti parti = in_parti(rete, insieme, passo, 0, nullptr, false);
        EXPECT_EQ(parti.corrette, semplici.corrette);
        EXPECT_EQ(primo_diverso(parti.bit, semplici.bit), -1);
    }
    const struct {
        const char* caso;
        Cambio cambio;
    } cambi[] = {
        {"un peso del layer 0",
         [](ReteNeurale& r) { r.layers[0].percettroni[3].pesi[200] += 0.25; }},
        {"un peso dell'ultimo", [](ReteNeurale& r) { r.layers[2].percettroni[9].pesi[29] = -0.5; }},
        {"un bias", [](ReteNeurale& r) { r.layers[1].percettroni[0].bias = 0.125; }},
        {"un meno zero", [](ReteNeurale& r) { r.layers[0].percettroni[5].pesi[300] = -0.0; }},
        {"un'altra epoca su un altro stato",
         [](ReteNeurale& r) {
             const Insieme altro = insieme_di_prova(50, 5);
             ASSERT_TRUE(epoca_di_addestramento(r, altro.campioni(), 0.3));
         }},
        {"i nuclei di base per un'epoca",
         [](ReteNeurale& r) {
             const InsiemeForzato base(nuclei_per_insieme, Istruzioni::base);
             const Insieme altro = insieme_di_prova(50, 6);
             ASSERT_TRUE(epoca_di_addestramento(r, altro.campioni(), 0.3));
         }},
    };
    for (const auto& cambio : cambi) {
        SCOPED_TRACE(cambio.caso);
        const Parti attese = in_parti(rete, insieme, 100, 300, cambio.cambio, true);
        const Parti parti = in_parti(rete, insieme, 100, 300, cambio.cambio, false);
        EXPECT_EQ(parti.corrette, attese.corrette);
        EXPECT_EQ(primo_diverso(parti.bit, attese.bit), -1);
    }
}

// A caller that vouches for its network between the parts (rete_invariata()) gets the same bits,
// also when the team or the plain path trained a part in between: the engine's copy is trusted
// only when its own write-back was the last.
TEST(FiliEParti, UnaReteDichiarataInvariataDaIBitDelleParti) {
    const Insieme insieme = insieme_di_prova(1500, 23);
    ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 41);
    const Parti semplici = in_parti(rete, insieme, 1500, 0, nullptr, true);
    ReteNeurale parti = rete;
    StatoAddestramento stato;
    int64_t corrette = 0;
    size_t da = 0;
    for (const size_t passo : {100, 100, 500, 100, 1, 600, 99}) {
        SCOPED_TRACE(da);
        std::optional<SquadraForzata> squadra;
        if (passo >= 500) squadra.emplace(OpzioniSquadra{.membri = 3, .a_tempo = false});
        const auto conteggio =
            epoca_di_addestramento(parti, insieme.campioni().parte(da, passo), LRE, stato);
        ASSERT_TRUE(conteggio);
        if (passo >= 500) {
            EXPECT_EQ(stato.membri_ultima_squadra(), 3);
        }
        corrette += conteggio->corrette;
        da += passo;
        stato.rete_invariata();
    }
    ASSERT_EQ(da, 1500u);
    EXPECT_EQ(corrette, semplici.corrette);
    EXPECT_EQ(primo_diverso(bit_della_rete(parti), semplici.bit), -1);
}

// Samples of values in parts whose largest input grows and shrinks: a copy packed for inputs up
// to 1 is packed again for a part that reaches 4 (its bound would not hold), and the copy packed
// for 4 goes on for a part of smaller values (its bound only stricter); checked or vouched for,
// the bits of the plain arithmetic on the whole epoch.
TEST(FiliEParti, PartiDiValoriDiOgniGrandezzaDannoIBitDelleFunzioniSemplici) {
    CampioniDiValori tutti;
    for (const double scala : {1.0, 4.0, 0.5, 4.0}) {
        const CampioniDiValori parte = valori_a_caso(60, 50, 10, scala, 70 + tutti.label.size());
        tutti.ingressi = parte.ingressi;
        tutti.valori.insert(tutti.valori.end(), parte.valori.begin(), parte.valori.end());
        tutti.label.insert(tutti.label.end(), parte.label.begin(), parte.label.end());
    }
    const ReteNeurale rete = rete_di_prova({40, 20, 10}, 50, 9);
    const Corsa atteso = allena_semplice(rete, tutti, 1, LRE);
    for (const bool garantita : {false, true}) {
        SCOPED_TRACE(garantita);
        ReteNeurale parti = rete;
        StatoAddestramento stato;
        for (size_t da = 0; da < tutti.label.size(); da += 60) {
            ASSERT_TRUE(epoca_di_addestramento(parti, tutti.campioni().parte(da, 60), LRE, stato));
            if (garantita) stato.rete_invariata();
        }
        EXPECT_EQ(primo_diverso(bit_della_rete(parti), atteso.bit), -1);
    }
}
