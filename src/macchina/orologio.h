// The processor's tick counter and its pause for a thread that spins: what the team's waits are
// made of. Only these two are different on each processor family.
#pragma once

#include <cstdint>

#if CLASSIFICATORE_X86_64
#include <x86intrin.h>
#elif CLASSIFICATORE_WASM
#include <chrono>
#endif

namespace classificatore {

// The processor's ticks: not the clock, which a test may have frozen. The team's waits count them
// as x86-64's time-stamp counter runs, a few per nanosecond. aarch64's generic timer, which user
// code may read on Linux, runs at a fixed and much lower rate (cntfrq_el0, tens of MHz to 1 GHz):
// its count is scaled to about 2.6 GHz, so that the waits last about as long.
inline uint64_t adesso() {
#if CLASSIFICATORE_X86_64
    return __rdtsc();
#elif CLASSIFICATORE_WASM
    // WebAssembly has no tick counter, and one thread: the team never waits there. The monotonic
    // clock's nanoseconds, at about the time-stamp counter's rate.
    const auto nanosecondi = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(nanosecondi).count()) * 3;
#else
    uint64_t conteggio, frequenza;
    asm volatile("isb; mrs %0, cntvct_el0" : "=r"(conteggio)::"memory");
    asm("mrs %0, cntfrq_el0" : "=r"(frequenza));
    const uint64_t fattore = frequenza > 0 && frequenza < 2600000000u ? 2600000000u / frequenza : 1;
    return conteggio * fattore;
#endif
}

// Tells the processor that this thread spins, waiting for another.
inline void pausa() {
#if CLASSIFICATORE_X86_64
    _mm_pause();
#elif CLASSIFICATORE_WASM
    asm volatile("" ::: "memory");
#else
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace classificatore
