#include "squadra/viva.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>

#include "macchina/orologio.h"

namespace classificatore {

namespace {

// adesso()'s ticks in a second, about (orologio.h): every wait here is in ticks, since a test may
// freeze the clock.
constexpr uint64_t tick_al_secondo = SquadraViva::riposo_normale;
// A member that has just finished a call spins this long for the next one, yielding its CPU
// between looks after the first tick_senza_cedere: the program's epochs come back to back, a
// line printed between them, and a vCPU kept busy wakes at once where one gone idle takes
// milliseconds to run again (docs/squadra.md). Then it sleeps, and ends once idle for the
// state's riposo_ (about a second): a training that stops calling holds no threads after it.
constexpr uint64_t tick_di_giro = tick_al_secondo / 500;  // 2 ms
constexpr uint64_t tick_senza_cedere = tick_al_secondo / 10000;  // 100 us

uint32_t numero_di(uint64_t chiamata) { return static_cast<uint32_t>(chiamata >> 32); }
int32_t membri_di(uint64_t chiamata) { return static_cast<int32_t>(chiamata & 0xffffffffu); }

}  // namespace

SquadraViva::~SquadraViva() {
    if (fili_.empty()) return;
    if (getpid() != processo_) {
        dopo_fork();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        fine_.store(true);
    }
    sveglia_.notify_all();
    for (std::thread& filo : fili_)
        if (filo.joinable()) filo.join();
}

void SquadraViva::dopo_fork() {
    // Only the thread that forked runs here. The parent's threads are not joined or destroyed
    // (either would reach threads that do not exist, and glibc gives their stacks to new ones):
    // their objects are made anew over the old. So are the lock, which one of them may have held,
    // and its condition, whose destruction would wait for their waits.
    for (std::thread& filo : fili_) std::construct_at(&filo);
    fili_.clear();
    usciti_.clear();
    std::construct_at(&mutex_);
    std::construct_at(&sveglia_);
    caldi_fino_.store(0);
}

bool SquadraViva::avvia(int32_t membri, uint64_t vista) {
    try {
        if (fili_.size() < static_cast<size_t>(membri)) {
            fili_.resize(membri);
            usciti_.resize(membri, 0);
        }
        for (int32_t m = 1; m < membri; ++m) {
            if (usciti_[m]) {  // ended, idle: it needs the lock no more
                fili_[m].join();
                usciti_[m] = 0;
            }
            if (!fili_[m].joinable()) {
                fili_[m] = std::thread(&SquadraViva::vivi, this, m, vista);
                ++avviati_;
            }
        }
    } catch (const std::exception&) {  // no memory, no thread
        return false;
    }
    return true;
}

bool SquadraViva::sveglia(int32_t membri, Lavoro lavoro, void* dati) {
    if (!fili_.empty() && getpid() != processo_) dopo_fork();
    if (fili_.empty()) processo_ = getpid();
    const std::lock_guard<std::mutex> lock(mutex_);
    // Under the lock: a thread ends only when it finds no new call under it, so each one alive
    // here sees the call below.
    const uint64_t prima = chiamata_.load(std::memory_order_relaxed);
    if (!avvia(membri, prima)) return false;  // the engine or the plain path trains
    lavoro_ = lavoro;
    dati_ = dati;
    attesi_ = finiti_.passo.load(std::memory_order_relaxed) + static_cast<uint32_t>(membri - 1);
    chiamata_.store((static_cast<uint64_t>(numero_di(prima) + 1) << 32) | static_cast<uint32_t>(membri));
    sveglia_.notify_all();
    return true;
}

void SquadraViva::attendi_fine() { squadra::attendi(finiti_, attesi_); }

bool SquadraViva::tieni_caldi(int32_t membri, uint64_t fino) {
    if (!fili_.empty() && getpid() != processo_) dopo_fork();
    if (fili_.empty()) processo_ = getpid();
    const std::lock_guard<std::mutex> lock(mutex_);
    caldi_.store(((caldi_.load() >> 32) + 1) << 32);  // a new spell, no thread in it yet
    caldi_fino_.store(fino);
    // Under the lock, as the sleepers look at caldi_fino_ before they wait.
    sveglia_.notify_all();
    return avvia(membri, chiamata_.load(std::memory_order_relaxed));
}

int32_t SquadraViva::fili_vivi() {
    if (!fili_.empty() && getpid() != processo_) return 0;
    const std::lock_guard<std::mutex> lock(mutex_);
    int32_t vivi = 0;
    for (size_t m = 1; m < fili_.size(); ++m) vivi += fili_[m].joinable() && !usciti_[m];
    return vivi;
}

void SquadraViva::vivi(int32_t indice, uint64_t vista) {
    bool calda = false;
    uint64_t libero_dal = adesso();
    uint32_t turno = 0;  // of tieni_caldi(), the last it counted itself in
    while (parcheggia(indice, vista, calda, libero_dal, turno)) {
        if (fine_.load()) return;
        vista = chiamata_.load();
        // A member outside a smaller team's call sleeps through it, unless kept warm.
        calda = indice < membri_di(vista);
        if (!calda) continue;
        lavoro_(dati_, indice);
        libero_dal = adesso();
        finiti_.passo.fetch_add(1);
        // seq_cst on both sides, as pubblica(): a caller about to sleep has counted itself, or
        // sees this count before it sleeps.
        if (finiti_.dormienti.load() != 0) finiti_.passo.notify_all();
    }
}

bool SquadraViva::parcheggia(int32_t indice, uint64_t vista, bool calda, uint64_t& libero_dal,
                             uint32_t& turno) {
    const auto nuova = [&] { return numero_di(chiamata_.load()) != numero_di(vista) || fine_.load(); };
    // Once a spell among those that spun in it.
    const auto conta = [&] {
        uint64_t caldi = caldi_.load();
        while (static_cast<uint32_t>(caldi >> 32) != turno)
            if (caldi_.compare_exchange_weak(caldi, caldi + 1)) turno = static_cast<uint32_t>(caldi >> 32);
    };
    for (;;) {
        // Kept warm, it spins as just after a call from the end of the spell.
        uint64_t inizio = adesso();
        for (uint64_t ora = inizio; calda && ora - inizio < tick_di_giro; ora = adesso()) {
            const bool tenuta = ora < caldi_fino_.load();
            if (tenuta) {  // a spell kept warm is not idleness
                conta();
                inizio = libero_dal = ora;
            }
            for (int32_t giro = 0; giro < 16; ++giro) {
                if (nuova()) return true;
                pausa();
            }
            if (tenuta || ora - inizio > tick_senza_cedere) sched_yield();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (nuova()) return true;
            if (adesso() < caldi_fino_.load()) break;  // kept warm: it spins again
            const uint64_t ferma = adesso() - libero_dal;
            if (ferma >= riposo_) {
                usciti_[indice] = 1;
                return false;
            }
            // Its ticks in nanoseconds; woken early by an odd clock, it looks at the ticks again.
            sveglia_.wait_for(lock, std::chrono::nanoseconds((riposo_ - ferma) / 26 * 10));
        }
        calda = true;
    }
}

}  // namespace classificatore
