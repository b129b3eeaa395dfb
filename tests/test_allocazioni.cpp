// Every walk over a network when memory runs out at each of its allocations in turn. This program
// replaces operator new: once armed with n, it lets n more allocations through and fails every
// later one. For n = 0, 1, 2, ... until a call makes fewer allocations than n, the call must
// either do exactly what it does with all the memory it wants, or say on standard error that
// memory ran out and leave the network as it was. It needs no memory limit of the system, so it
// runs under AddressSanitizer as well (the replaced operator new allocates with malloc).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "aiuti.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/network/forma.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/correzione.h"
#include "classificatore/programma/gradienti.h"
#include "classificatore/programma/sigmoidi.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "epoca/stampata.h"
#include "squadra/squadra.h"

using namespace classificatore;

namespace {

// Atomic: the team's members allocate on threads of their own.
std::atomic<long> consentite{-1};  // allocations still let through; -1: all
std::atomic<bool> negata{false};   // whether an allocation was refused since the last arming

void* concedi(size_t byte, size_t allineamento) {
    long prima = consentite.load();
    while (prima > 0 && !consentite.compare_exchange_weak(prima, prima - 1)) {
    }
    if (prima == 0) {
        negata = true;
        throw std::bad_alloc();
    }
    if (byte == 0) byte = 1;
    void* blocco = allineamento <= alignof(std::max_align_t)
                       ? std::malloc(byte)
                       : std::aligned_alloc(allineamento, (byte + allineamento - 1) / allineamento * allineamento);
    if (!blocco) throw std::bad_alloc();
    return blocco;
}

void* senza_eccezioni(size_t byte, size_t allineamento) noexcept {
    try {
        return concedi(byte, allineamento);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(size_t byte) { return concedi(byte, 0); }
void* operator new[](size_t byte) { return concedi(byte, 0); }
void* operator new(size_t byte, std::align_val_t a) { return concedi(byte, static_cast<size_t>(a)); }
void* operator new[](size_t byte, std::align_val_t a) { return concedi(byte, static_cast<size_t>(a)); }
void* operator new(size_t byte, const std::nothrow_t&) noexcept { return senza_eccezioni(byte, 0); }
void* operator new[](size_t byte, const std::nothrow_t&) noexcept { return senza_eccezioni(byte, 0); }
void* operator new(size_t byte, std::align_val_t a, const std::nothrow_t&) noexcept {
    return senza_eccezioni(byte, static_cast<size_t>(a));
}
void* operator new[](size_t byte, std::align_val_t a, const std::nothrow_t&) noexcept {
    return senza_eccezioni(byte, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

const char* const messaggio = "Errore nell'allocazione della memoria per percorrere la rete neurale\n";

// A walk: what it gives back, as a table it fills or as a short text (short, so that making it
// allocates nothing while allocations fail).
using Cammino = std::function<std::string(ReteNeurale&, TabellaLayer&)>;

struct Esito {
    std::string risultato, uscita, errori;
    TabellaLayer tabella;
    std::vector<uint64_t> bit;
};

Esito percorri(const ReteNeurale& iniziale, const Cammino& cammino, long consentite_ora) {
    ReteNeurale rete = iniziale;
    TabellaLayer tabella;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    negata = false;
    consentite = consentite_ora;
    std::string risultato;
    try {
        risultato = cammino(rete, tabella);
    } catch (const std::bad_alloc&) {
        risultato = "bad_alloc";  // no walk may let it through
    }
    consentite = -1;
    std::string uscita = testing::internal::GetCapturedStdout();
    return {std::move(risultato), std::move(uscita), testing::internal::GetCapturedStderr(),
            std::move(tabella), bit_della_rete(rete)};
}

// `fallito`: what the walk gives back when it fails.
void sotto_memoria_che_finisce(const ReteNeurale& rete, const Cammino& cammino, const std::string& fallito) {
    const Esito atteso = percorri(rete, cammino, -1);
    const auto intatta = bit_della_rete(rete);
    for (long n = 0;; ++n) {
        const Esito esito = percorri(rete, cammino, n);
        SCOPED_TRACE("allocazioni consentite: " + std::to_string(n));
        if (!negata) {  // the walk needs no more than n: it ran as with all the memory it wants
            EXPECT_EQ(esito.risultato, atteso.risultato);
            EXPECT_EQ(esito.tabella, atteso.tabella);
            EXPECT_EQ(esito.bit, atteso.bit);
            break;
        }
        // The engine gives the epoch to the plain functions when it can't pack the network.
        if (esito.risultato == atteso.risultato && esito.bit == atteso.bit &&
            esito.uscita == atteso.uscita && esito.errori == atteso.errori)
            continue;
        EXPECT_EQ(esito.risultato, fallito);
        EXPECT_TRUE(esito.tabella.empty());
        EXPECT_EQ(esito.uscita, "");
        EXPECT_EQ(esito.errori, messaggio);
        EXPECT_EQ(esito.bit, intatta);
        if (testing::Test::HasFailure()) break;
    }
}

std::string scritto(EsitoEpoca esito) { return std::to_string(static_cast<int>(esito)); }

const ReteNeurale rete_piccola = rete_di_prova({16, 12, 10}, 784, 3);
const Dataset campioni{{campione_di_prova(1, 1), campione_di_prova(4, 2), campione_di_prova(7, 3)}};

}  // namespace

TEST(MemoriaCheFinisce, IPassiDiUnCampione) {
    const Immagine& campione = campioni.immagini[0];
    const TabellaLayer A = elabora_sigmoidi(rete_piccola, campione);
    const TabellaLayer D = elabora_gradienti(rete_piccola, campione.label, A);
    sotto_memoria_che_finisce(
        rete_piccola,
        [&](ReteNeurale& rete, TabellaLayer& tabella) {
            tabella = elabora_sigmoidi(rete, campione);
            return std::string();
        },
        "");
    sotto_memoria_che_finisce(
        rete_piccola,
        [&](ReteNeurale& rete, TabellaLayer& tabella) {
            tabella = elabora_gradienti(rete, campione.label, A);
            return std::string();
        },
        "");
    sotto_memoria_che_finisce(
        rete_piccola,
        [&](ReteNeurale& rete, TabellaLayer&) {
            aggiorna_pesi(rete, A, D, campione);
            return std::string();
        },
        "");
}

TEST(MemoriaCheFinisce, UnaReteDaRifiutareLoResta) {
    // Its defect can't be described without memory: it is refused all the same, with the memory
    // message, and stays as it was.
    ReteNeurale storta = rete_piccola;
    storta.layers[1].percettroni[3].pesi.pop_back();
    sotto_memoria_che_finisce(
        storta, [](ReteNeurale& rete, TabellaLayer&) { return scritto(addestra_epoca(rete, campioni)); },
        scritto(EsitoEpoca::fallita));
}

TEST(MemoriaCheFinisce, LEpocaELaFaseDiAddestramento) {
    // On the engine, and on the plain functions for a layer 0 whose perceptrons read different
    // numbers of pixels, which the engine does not take.
    ReteNeurale irregolare = rete_piccola;
    irregolare.layers[0].percettroni[5].pesi.resize(700);
    for (const ReteNeurale* rete : {&rete_piccola, static_cast<const ReteNeurale*>(&irregolare)}) {
        sotto_memoria_che_finisce(
            *rete, [](ReteNeurale& r, TabellaLayer&) { return scritto(addestra_epoca(r, campioni)); },
            scritto(EsitoEpoca::fallita));
        // The phase stops at the epoch that fails, with the network of the epochs before it.
        std::vector<std::vector<uint64_t>> dopo_le_epoche{bit_della_rete(*rete)};
        ReteNeurale allenata = *rete;
        testing::internal::CaptureStdout();
        for (int e = 0; e < 3; ++e) {
            addestra(allenata, campioni);
            dopo_le_epoche.push_back(bit_della_rete(allenata));
        }
        const std::string tre_righe = testing::internal::GetCapturedStdout();
        const Cammino fase = [](ReteNeurale& r, TabellaLayer&) {
            const auto epoche = fase_di_addestramento(r, campioni, 3);
            return epoche ? std::to_string(*epoche) : "nessuna";
        };
        for (long n = 0;; ++n) {
            const Esito esito = percorri(*rete, fase, n);
            SCOPED_TRACE("allocazioni consentite: " + std::to_string(n));
            const auto righe = std::count(esito.uscita.begin(), esito.uscita.end(), '\n');
            ASSERT_LE(righe, 3);
            EXPECT_EQ(esito.uscita, tre_righe.substr(0, esito.uscita.size()));
            if (esito.risultato == "3") {
                EXPECT_EQ(esito.bit, dopo_le_epoche[3]);
                if (!negata) break;
                continue;
            }
            EXPECT_EQ(esito.risultato, "nessuna");
            EXPECT_EQ(esito.errori, messaggio);
            EXPECT_EQ(esito.bit, dopo_le_epoche[righe]);
            if (testing::Test::HasFailure()) break;
        }
    }
}

// The same on a team of two: memory that runs out on any member's thread, or for the threads
// themselves, leaves the epoch to the engine and the plain functions, with the same bits, or says
// so; never trains a sample twice.
TEST(MemoriaCheFinisce, LEpocaInSquadra) {
    const SquadraForzata squadra({.membri = 2, .a_tempo = false});
    sotto_memoria_che_finisce(
        rete_piccola, [](ReteNeurale& r, TabellaLayer&) { return scritto(addestra_epoca(r, campioni)); },
        scritto(EsitoEpoca::fallita));
}
