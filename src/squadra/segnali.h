// The signals between the members: each publishes the steps it finishes and waits for others'.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "squadra/piano.h"

namespace classificatore::squadra {

// One member's progress, on a cache line of its own: the last step it finished, and how many
// members sleep waiting for it to finish another.
struct alignas(64) Segnale {
    std::atomic<uint32_t> passo{0};
    std::atomic<uint32_t> dormienti{0};
};


inline void pubblica(Segnale& segnale, uint32_t passo) {
    segnale.passo.store(passo, std::memory_order_seq_cst);
    // seq_cst on both sides: a member that is about to sleep has either counted itself, or will
    // see this step before it sleeps.
    if (segnale.dormienti.load(std::memory_order_seq_cst) != 0) segnale.passo.notify_all();
}

inline bool raggiunto(uint32_t passo, uint32_t atteso) {
    return static_cast<int32_t>(passo - atteso) >= 0;  // steps wrap around, members stay close
}

// Returns once the member has reached the step: spinning, then yielding its CPU, then asleep.
void attendi(Segnale& segnale, uint32_t atteso);

struct Membro;

// Returns once every owner but the member itself has finished the step.
void attendi_titolari(Membro& membro, const std::vector<int32_t>& titolari, uint32_t passo);

// The owners of a row, in ascending order, as they finish a step. Each look at the counters
// covers every owner still awaited, and the lines of the row that an owner has finished are asked
// for as soon as it is seen, so that the cache misses of different owners overlap: read owner by
// owner, each counter and then each slice would cost a miss of its own, one after another.
struct Arrivi {
    Membro& membro;
    const std::vector<Fetta>& fette;  // [member]: the part of the row it owns
    uint32_t passo;
    const double* riga;
};

Arrivi arrivi(Membro& membro, const std::vector<Fetta>& fette, uint32_t passo, const double* riga);

// Returns once owner m has finished; m ascending from one call to the next.
void attendi_titolare(Arrivi& arrivi, int32_t m);

}  // namespace classificatore::squadra
