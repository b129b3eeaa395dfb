// The processor's tick counter and its pause for a thread that spins: what the team's waits are
// made of.
#pragma once

#include <x86intrin.h>

#include <cstdint>

namespace classificatore {

// The processor's ticks: not the clock, which a test may have frozen.
inline uint64_t adesso() { return __rdtsc(); }

// Tells the processor that this thread spins, waiting for another.
inline void pausa() { _mm_pause(); }

}  // namespace classificatore
