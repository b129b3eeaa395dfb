#include "squadra/segnali.h"

#include <algorithm>

#include "macchina/orologio.h"
#include "squadra/membro.h"

namespace classificatore::squadra {

namespace {

// How long, in the processor's ticks, a member spins, then yields its CPU between looks, before
// it sleeps (docs/squadra.md): sleeping too soon lets wake-ups cascade through the team, and on a
// VM a vCPU whose thread sleeps goes back to the host, which may take milliseconds to run it
// again; spinning alone costs a whole spin at every wait when the scheduler puts two members on
// one CPU. A yield that comes back late (tick_di_cessione) means another thread had the CPU:
// the member sleeps at once, so that the other runs and the wake-up puts the member first.
constexpr uint64_t tick_senza_cedere = 50000;    // about 20 us at 2.6 GHz
constexpr uint64_t tick_di_attesa = 26000000;    // about 10 ms
constexpr uint64_t tick_di_cessione = 260000;    // about 100 us

// Adds the ticks of its scope to a member's waiting.
struct Cronometro {
    uint64_t& attesa;
    const uint64_t inizio = adesso();
    ~Cronometro() { attesa += adesso() - inizio; }
};

}  // namespace

void attendi(Segnale& segnale, uint32_t atteso) {
    const uint64_t inizio = adesso();
    for (uint64_t ora = inizio; ora - inizio < tick_di_attesa; ora = adesso()) {
        for (int32_t giro = 0; giro < 16; ++giro) {
            if (raggiunto(segnale.passo.load(std::memory_order_acquire), atteso)) return;
            pausa();
        }
        if (ora - inizio > tick_senza_cedere) {
            const uint64_t prima = adesso();
            sched_yield();
            if (adesso() - prima > tick_di_cessione) break;
        }
    }
    segnale.dormienti.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t passo = segnale.passo.load(std::memory_order_seq_cst);
        if (raggiunto(passo, atteso)) break;
        segnale.passo.wait(passo, std::memory_order_seq_cst);
    }
    segnale.dormienti.fetch_sub(1, std::memory_order_relaxed);
}

// True when every owner but the member itself has finished the step. Every counter is loaded in
// one sweep, without stopping at the first that lags, so the cache misses of the seven counters
// overlap rather than queue one behind another.
bool tutti_arrivati(const Membro& membro, const std::vector<int32_t>& titolari, uint32_t passo) {
    const Segnale* segnali = membro.comune->segnali.get();
    bool tutti = true;
    for (int32_t m : titolari)
        tutti &= m == membro.indice || raggiunto(segnali[m].passo.load(std::memory_order_acquire), passo);
    return tutti;
}

void attendi_titolari(Membro& membro, const std::vector<int32_t>& titolari, uint32_t passo) {
    const Cronometro cronometro{membro.attesa};
    const uint64_t inizio = cronometro.inizio;
    do {
        if (tutti_arrivati(membro, titolari, passo)) return;
        pausa();
    } while (adesso() - inizio < tick_senza_cedere);
    for (int32_t m : titolari)  // one at a time now, each wait yielding, then sleeping
        if (m != membro.indice) attendi(membro.comune->segnali[m], passo);
}

Arrivi arrivi(Membro& membro, const std::vector<Fetta>& fette, uint32_t passo, const double* riga) {
    std::fill(membro.visti.begin(), membro.visti.end(), 0);
    membro.visti[membro.indice] = 1;
    return {membro, fette, passo, riga};
}

// Returns once owner m has finished; m ascending from one call to the next.
void attendi_titolare(Arrivi& arrivi, int32_t m) {
    std::vector<char>& visti = arrivi.membro.visti;
    if (visti[m]) return;
    const Segnale* segnali = arrivi.membro.comune->segnali.get();
    const int32_t V = arrivi.membro.comune->piano.nuclei->corsie;
    const int32_t membri = static_cast<int32_t>(arrivi.fette.size());
    const Cronometro cronometro{arrivi.membro.attesa};
    const uint64_t inizio = cronometro.inizio;
    do {
        for (int32_t n = m; n < membri; ++n) {
            const Fetta fetta = arrivi.fette[n];
            if (visti[n] || fetta.quante == 0) continue;
            if (!raggiunto(segnali[n].passo.load(std::memory_order_acquire), arrivi.passo)) continue;
            visti[n] = 1;
            const double* valori = arrivi.riga + static_cast<size_t>(fetta.prima) * V;
            for (int32_t k = 0; k < fetta.corsie(V); k += 8) __builtin_prefetch(valori + k);
        }
        if (visti[m]) return;
        pausa();
    } while (adesso() - inizio < tick_senza_cedere);
    attendi(arrivi.membro.comune->segnali[m], arrivi.passo);  // yielding, then sleeping
    visti[m] = 1;
}

}  // namespace classificatore::squadra
