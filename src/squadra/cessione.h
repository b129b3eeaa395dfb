// When a team gives the rest of its samples to the engine: a rule on the ticks member 0 reads
// after each sample, so that a team slower than the engine costs little, and a team faster than
// it is not given up for one stall.
#pragma once

#include <cstdint>

namespace classificatore::squadra {

// The first samples after the threads start run slow while the scheduler spreads them over the
// CPUs and their caches fill (one to tens of milliseconds on an idle 15-vCPU VM): they are in no
// pace measured, only in the time the team may fall behind.
constexpr int64_t campioni_di_rodaggio = 16;
// The samples over which the team must prove faster than the engine, after its warm-up, in each
// epoch, and by how much: a team about as fast as the engine (two CPUs on a machine whose threads
// wait long for each other) would burn twice the CPU time for nothing, and the noise of so short
// a measurement would let it run slower half the time.
constexpr int64_t campioni_di_prova = 200;
constexpr double quota_di_prova = 0.9;  // of the engine's time for as many samples
// How far, in the engine's samples, the team may fall behind the engine's time for the samples it
// trained, its start-up included: a team that stalls (its members put off their CPUs, or one
// late at the start) goes on while what it saved covers the stall, and an epoch it gives back
// costs at most the engine's time plus this many samples.
constexpr int64_t campioni_di_margine = 400;
// What all the team's runs in one call may fall behind the engine together, in its samples: with
// a run's margin each, a measurement whose sizes all stop on a busy host, one of them started
// again after a cold start, cost three margins, an eighth of the program's epoch. So a call's
// runs share the larger of one margin and a sixteenth of its samples, each run is given what is
// left of it (at most a margin), and no run starts on less than a quarter of a margin.
double margine_della_chiamata(int64_t campioni);
constexpr double margine_minimo = campioni_di_margine / 4.0;
// After the proof, each stretch of this many samples must take no more than the engine would by
// quota_del_tratto: other jobs may take the CPUs the team counted on at any time.
constexpr int64_t campioni_per_controllo = 1000;
constexpr double quota_del_tratto = 1.5;

// The rule's clock for one run of a team.
struct Cessione {
    double ritmo = 0.0;          // the engine's ticks a sample
    int64_t prova = 0;           // the samples of the proof; 0: the team never gives up
    double margine = campioni_di_margine;  // how far behind it may fall, in the engine's samples
    uint64_t inizio = 0;         // when the team started, before its threads
    uint64_t fine_rodaggio = 0;  // when the warm-up ended
    uint64_t inizio_tratto = 0;  // of the stretch being timed
    // Stopped behind by the margin before its proof ended: most often a start that found CPUs
    // asleep (on a VM, a vCPU idle for some 15 ms took about 33 ms to run again, and a team of 9
    // started just after a smaller one stopped so at its 81st sample), which a team started again
    // at once, its threads awake, would not find.
    bool fredda = false;
};

// Looked at when `fatti` samples are trained, at tick `ora`: true when the team must stop.
bool da_cedere(Cessione& cessione, int64_t fatti, uint64_t ora);

// How far the run, having trained `fatti` samples by `ora`, is behind the engine's time for them,
// in the engine's samples (below 0: ahead of it).
double ritardo(const Cessione& cessione, int64_t fatti, uint64_t ora);

// The team's ticks a sample after its warm-up, from a run that trained `fatti` samples ending at
// `ora`; 0 when too few samples followed the warm-up to go by.
double ritmo_dopo_il_rodaggio(const Cessione& cessione, int64_t fatti, uint64_t ora);

}  // namespace classificatore::squadra
