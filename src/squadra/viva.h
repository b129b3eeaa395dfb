// The team's threads that live across calls: members 1.. of every team one training runs, owned
// by that training's state. A call wakes them, hands them its work and waits for them; after it
// they wait for the next one, spinning briefly, then asleep, and a thread idle for about a second
// ends by itself, so that states kept by the hundred hold no threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "squadra/segnali.h"

namespace classificatore {

class SquadraViva {
  public:
    // What member m (1 ..) does in a call: lavoro(dati, m), which must not throw.
    using Lavoro = void (*)(void* dati, int32_t membro);
    static constexpr uint64_t riposo_normale = 2600000000u;  // adesso()'s ticks in a second, about

    // A thread idle for `riposo` ticks ends (about a second; the tests choose theirs).
    explicit SquadraViva(uint64_t riposo = riposo_normale) : riposo_(riposo) {}
    // Stops and joins its threads; in a child of fork(), where they do not exist, forgets them.
    ~SquadraViva();
    SquadraViva(const SquadraViva&) = delete;
    SquadraViva& operator=(const SquadraViva&) = delete;

    // Members 1 .. membri - 1 start lavoro(dati, m) on their threads, those that are not alive
    // started first; false, and nothing runs, when one could not be started (those alive stay
    // parked). The caller runs member 0 meanwhile, then waits in attendi_fine() for the others.
    bool sveglia(int32_t membri, Lavoro lavoro, void* dati);
    void attendi_fine();

    // Between calls: members 1 .. membri - 1 (started when not alive) spin without work until the
    // tick `fino` of adesso(), or lascia_raffreddare(), even outside a smaller call, then as after
    // a call. A vCPU gone idle takes milliseconds to run again, which they take while the caller
    // does other work. False when a thread could not be started (those alive still spin).
    bool tieni_caldi(int32_t membri, uint64_t fino);
    void lascia_raffreddare() { caldi_fino_.store(0); }
    // The threads that have spun since the last tieni_caldi(): those whose CPUs run.
    int32_t caldi() const { return static_cast<int32_t>(caldi_.load() & 0xffffffffu); }

    // For the tests: the threads alive now, parked or working, and those ever started here.
    int32_t fili_vivi();
    int64_t fili_avviati() const { return avviati_; }

  private:
    // Members 1 .. membri - 1 that are not alive started, waiting for a call newer than `vista`;
    // under mutex_. False when one could not be.
    bool avvia(int32_t membri, uint64_t vista);
    void vivi(int32_t indice, uint64_t vista);
    // Until a call newer than `vista`, or the stop: spinning first when `calda` or while kept
    // warm, then asleep; false when the thread has been idle long enough since `libero_dal`
    // (ticks) to end. `turno`: the last of tieni_caldi()'s spells it counted itself in.
    bool parcheggia(int32_t indice, uint64_t vista, bool calda, uint64_t& libero_dal, uint32_t& turno);
    // In a child of fork(): the threads, the lock and its condition belong to the parent.
    void dopo_fork();

    // The calls: their count in the high 32 bits, the members of the last one in the low 32, in
    // one word, so that a thread outside a call never reads the next call's size for this one's.
    std::atomic<uint64_t> chiamata_{0};
    std::atomic<bool> fine_{false};
    std::atomic<uint64_t> caldi_fino_{0};  // tieni_caldi()'s tick
    // The spells of tieni_caldi() in the high 32 bits, the threads that spun in the last in the
    // low 32: a thread counted in an older spell counts again in the new one.
    std::atomic<uint64_t> caldi_{0};
    squadra::Segnale finiti_;  // members that finished a call, counted over every call
    uint32_t attesi_ = 0;  // the count of finiti_ that ends the call running
    Lavoro lavoro_ = nullptr;
    void* dati_ = nullptr;

    std::mutex mutex_;
    std::condition_variable sveglia_;
    std::vector<char> usciti_;  // [member], under mutex_: its thread ended, idle, to be joined
    std::vector<std::thread> fili_;  // [member]; member 0 is the caller, no thread
    pid_t processo_ = 0;  // of the threads in fili_
    int64_t avviati_ = 0;
    const uint64_t riposo_;
};

}  // namespace classificatore
