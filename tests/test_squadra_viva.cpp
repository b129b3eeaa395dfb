// The team's threads across calls: they wait for the next call and take the next team's size,
// end by themselves when idle, go with the state that owns them, wherever it is moved, start
// anew in a child of fork(), and a thread that can't start gives the call to the engine, with the
// plain epoch's bits every time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aiuti.h"
#include "insiemi.h"
#include "macchina/orologio.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"
#include "squadra/squadra.h"
#include "squadra/viva.h"

using namespace classificatore;

namespace {

// Ticks no test waits through: the threads live until the test ends them.
constexpr uint64_t per_sempre = uint64_t{1} << 50;

// One epoch on a team of exactly `membri`, which trains every sample.
void epoca_in_squadra(ReteNeurale& rete, const Dataset& dataset, StatoSquadra& stato, int32_t membri) {
    const SquadraForzata squadra({.membri = membri, .a_tempo = false});
    EXPECT_EQ(addestra_con_squadra(rete, campioni_di(dataset), LRE, stato).campioni,
              dataset.immagini.size());
}

// Waits, up to a minute, until the state's threads have all ended by themselves.
bool finiti_da_soli(SquadraViva& viva) {
    const auto fine = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (viva.fili_vivi() > 0) {
        if (std::chrono::steady_clock::now() > fine) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// The same threads serve the calls of one size after another, a larger team starts only the
// members it lacks, a smaller one leaves the rest asleep, and threads that ended idle are started
// again by the next call.
TEST(SquadraViva, IFiliAspettanoLaChiamataDopoEFinisconoDaSoli) {
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 41);
    const Dataset dataset = dataset_misto();
    struct Passo {
        int32_t membri;
        int64_t avviati;  // threads started so far
    };
    const std::vector<Passo> passi = {{3, 2}, {3, 2}, {5, 4}, {2, 4}, {5, 4}};
    ReteNeurale copia = rete;
    StatoSquadra stato;
    stato.viva = std::make_unique<SquadraViva>(per_sempre);
    int epoche = 0;
    for (const Passo& passo : passi) {
        SCOPED_TRACE(testing::Message() << "epoca " << epoche << ", " << passo.membri << " membri");
        epoca_in_squadra(copia, dataset, stato, passo.membri);
        ++epoche;
        EXPECT_EQ(stato.membri_ultima_squadra, passo.membri);
        EXPECT_EQ(stato.viva->fili_avviati(), passo.avviati);
        EXPECT_EQ(stato.viva->fili_vivi(), passo.avviati);
    }
    EXPECT_EQ(primo_diverso(bit_della_rete(copia), allena(rete, dataset, epoche, addestra_semplice).bit), -1);

    // Idle for 10 ms: they end, and the next call starts its own.
    stato.viva = std::make_unique<SquadraViva>(SquadraViva::riposo_normale / 100);
    epoca_in_squadra(copia, dataset, stato, 4);
    ASSERT_TRUE(finiti_da_soli(*stato.viva));
    epoca_in_squadra(copia, dataset, stato, 4);
    EXPECT_EQ(stato.membri_ultima_squadra, 4);
    EXPECT_EQ(stato.viva->fili_avviati(), 6);
    EXPECT_EQ(primo_diverso(bit_della_rete(copia), allena(rete, dataset, epoche + 2, addestra_semplice).bit), -1);
}

// Kept warm between calls, the threads a call lacks start and every one spins, those a smaller
// call leaves out as well, and none ends while the spell lasts, however long it is idle; after
// it they sleep and end as before, and the calls give the plain epoch's bits.
TEST(SquadraViva, ITenutiCaldiGiranoFinoAllaFineDelCaldo) {
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 45);
    const Dataset dataset = dataset_misto();
    ReteNeurale copia = rete;
    StatoSquadra stato;
    stato.viva = std::make_unique<SquadraViva>(SquadraViva::riposo_normale / 100);  // 10 ms idle
    SquadraViva& viva = *stato.viva;
    const auto tutti_caldi = [&viva](int32_t quanti) {
        const auto fine = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (viva.caldi() < quanti) {
            if (std::chrono::steady_clock::now() > fine) return false;
            std::this_thread::yield();
        }
        return viva.caldi() == quanti;
    };
    ASSERT_TRUE(viva.tieni_caldi(4, adesso() + per_sempre));
    EXPECT_EQ(viva.fili_avviati(), 3);
    ASSERT_TRUE(tutti_caldi(3));
    epoca_in_squadra(copia, dataset, stato, 2);  // members 2 and 3 spin through it
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // five times their idleness
    EXPECT_EQ(viva.fili_vivi(), 3);
    ASSERT_TRUE(viva.tieni_caldi(4, adesso() + per_sempre));  // a new spell counts them anew
    ASSERT_TRUE(tutti_caldi(3));
    viva.lascia_raffreddare();
    ASSERT_TRUE(finiti_da_soli(viva));
    epoca_in_squadra(copia, dataset, stato, 4);
    EXPECT_EQ(viva.fili_avviati(), 6);
    EXPECT_EQ(primo_diverso(bit_della_rete(copia), allena(rete, dataset, 2, addestra_semplice).bit), -1);
}

// A state moved goes on with its threads; one assigned over stops its own; the moved-from one
// trains again from nothing.
TEST(SquadraViva, UnoStatoSpostatoPortaConSeIFili) {
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 43);
    Dataset dataset = dataset_misto();
    dataset.immagini.pop_back();  // the label no output has, which the library's epoch refuses
    const SquadraForzata squadra({.membri = 3, .a_tempo = false});
    const Campioni campioni = campioni_di(dataset);
    ReteNeurale prima = rete, seconda = rete, terza = rete;
    StatoAddestramento stato;
    ASSERT_TRUE(epoca_di_addestramento(prima, campioni, LRE, stato));
    StatoAddestramento spostato = std::move(stato);
    ASSERT_TRUE(epoca_di_addestramento(prima, campioni, LRE, spostato));
    StatoAddestramento altro;
    ASSERT_TRUE(epoca_di_addestramento(seconda, campioni, LRE, altro));
    altro = std::move(spostato);  // altro's threads end here
    ASSERT_TRUE(epoca_di_addestramento(prima, campioni, LRE, altro));
    EXPECT_EQ(altro.membri_ultima_squadra(), 3);
    ASSERT_TRUE(epoca_di_addestramento(terza, campioni, LRE, stato));
    EXPECT_EQ(stato.membri_ultima_squadra(), 3);
    EXPECT_EQ(primo_diverso(bit_della_rete(prima), allena(rete, dataset, 3, addestra_semplice).bit), -1);
    const std::vector<uint64_t> una = allena(rete, dataset, 1, addestra_semplice).bit;
    EXPECT_EQ(primo_diverso(bit_della_rete(seconda), una), -1);
    EXPECT_EQ(primo_diverso(bit_della_rete(terza), una), -1);
}

// A child of fork() has only the thread that forked: a state it inherits with threads alive
// starts its own there and trains the parent's bits; one it only destroys ends at once.
TEST(SquadraViva, InUnFiglioDiForkLoStatoAvviaFiliSuoi) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer non avvia fili nel figlio di un fork con fili (die_after_fork)";
#endif
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 47);
    const Dataset dataset = dataset_misto();
    const std::vector<uint64_t> atteso = allena(rete, dataset, 2, addestra_semplice).bit;
    ReteNeurale copia = rete;
    StatoSquadra stato, solo_distrutto;
    stato.viva = std::make_unique<SquadraViva>(per_sempre);
    solo_distrutto.viva = std::make_unique<SquadraViva>(per_sempre);
    epoca_in_squadra(copia, dataset, stato, 3);
    ReteNeurale altra = rete;
    epoca_in_squadra(altra, dataset, solo_distrutto, 4);
    ASSERT_EQ(stato.viva->fili_vivi(), 2);
    ASSERT_EQ(solo_distrutto.viva->fili_vivi(), 3);
    std::fflush(nullptr);
    Figlio figlio{fork()};
    ASSERT_GE(figlio.pid, 0);
    if (figlio.pid == 0) {
        segnale_predefinito(SIGALRM);
        alarm(60);  // a child that hangs ends
        int esito = 0;
        {
            StatoSquadra ereditato = std::move(stato);
            if (ereditato.viva->fili_vivi() != 0) esito |= 1;
            const SquadraForzata squadra({.membri = 3, .a_tempo = false});
            if (addestra_con_squadra(copia, campioni_di(dataset), LRE, ereditato).campioni !=
                dataset.immagini.size())
                esito |= 2;
            if (ereditato.membri_ultima_squadra != 3 || ereditato.viva->fili_vivi() != 2) esito |= 4;
            if (primo_diverso(bit_della_rete(copia), atteso) != -1) esito |= 8;
            StatoSquadra via = std::move(solo_distrutto);
        }
        _exit(esito);
    }
    // The parent's threads go on as before.
    epoca_in_squadra(copia, dataset, stato, 3);
    EXPECT_EQ(stato.viva->fili_avviati(), 2);
    EXPECT_EQ(primo_diverso(bit_della_rete(copia), atteso), -1);
    EXPECT_EQ(figlio.aspetta(), 0);
}

// A thread that can't start (here no stack can be mapped) gives the call to the engine, the
// threads alive left parked; the next call starts it.
TEST(SquadraViva, UnFiloCheNonPartePassaLaManoAlMotore) {
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 53);
    const Dataset dataset = dataset_misto();
    ReteNeurale copia = rete;
    StatoSquadra stato;
    stato.viva = std::make_unique<SquadraViva>(per_sempre);
    epoca_in_squadra(copia, dataset, stato, 2);
    pthread_attr_t normali;
    ASSERT_EQ(pthread_getattr_default_np(&normali), 0);
    {
        pthread_attr_t enormi;
        ASSERT_EQ(pthread_getattr_default_np(&enormi), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&enormi, size_t{1} << 50), 0);
        ASSERT_EQ(pthread_setattr_default_np(&enormi), 0);
        pthread_attr_destroy(&enormi);
        epoca_in_squadra(copia, dataset, stato, 4);
        ASSERT_EQ(pthread_setattr_default_np(&normali), 0);
    }
    pthread_attr_destroy(&normali);
    EXPECT_EQ(stato.membri_ultima_squadra, 1);
    EXPECT_EQ(stato.viva->fili_vivi(), 1);
    epoca_in_squadra(copia, dataset, stato, 4);
    EXPECT_EQ(stato.membri_ultima_squadra, 4);
    EXPECT_EQ(stato.viva->fili_vivi(), 3);
    EXPECT_EQ(primo_diverso(bit_della_rete(copia), allena(rete, dataset, 3, addestra_semplice).bit), -1);
}

namespace {

// What happens to the network after the second part of an epoch.
struct Cambio {
    const char* caso;
    void (*cambia)(ReteNeurale&);
};

// Samples of the kinds dataset_misto() holds, pixel 300 dark in all: its weights stay zeros.
Dataset campioni_per_le_parti() {
    Dataset dataset;
    for (int i = 0; i < 120; ++i)
        dataset.immagini.push_back(i % 3 == 0 ? a_caso(i % 10, i) : campione_di_prova(i % 10, i));
    for (Immagine& campione : dataset.immagini) campione.pixel[300] = 0;
    return dataset;
}

}  // namespace

// Parts of an epoch on one team: its members go on from the copies they kept, checked against
// the records at each call, or vouched for; a weight, a bias or the sign of a zero changed
// between two parts, in a layer split among the members or in one computed whole, makes them pack
// again; so does a part the engine trained. Always the plain functions' bits on the same parts.
TEST(SquadraViva, LeCopieTenuteTraLeChiamateDannoIBitDelleParti) {
    const Dataset dataset = campioni_per_le_parti();
    ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 59);
    for (Percettrone& percettrone : rete.layers[0].percettroni) percettrone.pesi[300] = 0.0;
    const std::vector<size_t> parti = {20, 20, 1, 20, 7, 20, 32};
    const Cambio cambi[] = {
        {"nessuno", [](ReteNeurale&) {}},
        {"un peso del layer 0", [](ReteNeurale& r) { r.layers[0].percettroni[3].pesi[200] += 0.25; }},
        {"un peso del layer 1, diviso", [](ReteNeurale& r) { r.layers[1].percettroni[17].pesi[40] = -0.5; }},
        {"un bias del layer 1", [](ReteNeurale& r) { r.layers[1].percettroni[0].bias = 0.125; }},
        {"un peso dell'ultimo, intero", [](ReteNeurale& r) { r.layers[2].percettroni[9].pesi[29] = 0.75; }},
        {"un meno zero", [](ReteNeurale& r) { r.layers[0].percettroni[40].pesi[300] = -0.0; }},
    };
    // Layers 0 and 1 split among the members, layer 2 computed whole by each.
    const OpzioniSquadra in_squadra{.membri = 3, .primo_condiviso = 2, .a_tempo = false};
    for (const Cambio& cambio : cambi)
        for (const bool garantita : {false, true}) {
            const bool cambiata = std::string(cambio.caso) != "nessuno";
            if (cambiata && garantita) continue;  // vouching for a network changed is a lie
            SCOPED_TRACE(testing::Message() << cambio.caso << (garantita ? ", garantita" : ""));
            ReteNeurale squadra = rete, semplice = rete;
            StatoSquadra stato;
            size_t da = 0;
            for (size_t p = 0; p < parti.size(); ++p) {
                Dataset parte;
                parte.immagini.assign(dataset.immagini.begin() + da, dataset.immagini.begin() + da + parti[p]);
                stato.invariata = garantita && p > 0;
                const SquadraForzata forzata(in_squadra);
                EXPECT_EQ(addestra_con_squadra(squadra, campioni_di(parte), LRE, stato).campioni, parti[p]);
                testing::internal::CaptureStdout();
                addestra_semplice(semplice, parte);
                testing::internal::GetCapturedStdout();
                if (p == 1) {
                    cambio.cambia(squadra);
                    cambio.cambia(semplice);
                }
                da += parti[p];
            }
            EXPECT_EQ(stato.membri_ultima_squadra, 3);
            EXPECT_EQ(stato.impacchettate, cambiata ? 2 : 1);
            EXPECT_EQ(primo_diverso(bit_della_rete(squadra), bit_della_rete(semplice)), -1);
        }
    // The engine trains the third part: the fourth part's team packs again, checked or vouched.
    for (const bool garantita : {false, true}) {
        SCOPED_TRACE(garantita ? "il motore in mezzo, garantita" : "il motore in mezzo");
        ReteNeurale squadra = rete;
        StatoSquadra stato;
        size_t da = 0;
        for (size_t p = 0; p < 4; ++p) {
            const Campioni parte = campioni_di(dataset).parte(da, parti[p]);
            stato.invariata = garantita && p > 0;
            const SquadraForzata forzata(p == 2 ? OpzioniSquadra{.membri = 1} : in_squadra);
            EXPECT_EQ(addestra_con_squadra(squadra, parte, LRE, stato).campioni, parti[p]);
            da += parti[p];
        }
        EXPECT_EQ(stato.impacchettate, 2);
        Dataset primi;
        primi.immagini.assign(dataset.immagini.begin(), dataset.immagini.begin() + da);
        EXPECT_EQ(primo_diverso(bit_della_rete(squadra), allena(rete, primi, 1, addestra_semplice).bit), -1);
    }
}
