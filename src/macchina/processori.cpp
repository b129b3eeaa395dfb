#include "macchina/processori.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace classificatore {

namespace {

// The CPUs one cpu.max allows ("QUOTA PERIOD" in microseconds, or "max PERIOD"), rounded up;
// 0 for no limit, or for a line this reading does not understand.
int32_t cpu_di(const std::string& riga) {
    std::istringstream campi(riga);
    std::string tempo, periodo;
    if (!(campi >> tempo >> periodo) || tempo == "max") return 0;
    char* fine = nullptr;
    const double quota = std::strtod(tempo.c_str(), &fine);
    if (*fine != '\0') return 0;
    const double durata = std::strtod(periodo.c_str(), &fine);
    if (*fine != '\0' || !(quota > 0.0) || !(durata > 0.0)) return 0;
    const double cpu = std::ceil(quota / durata);
    return cpu >= 1.0 && cpu < 1e6 ? static_cast<int32_t>(cpu) : 0;
}

}  // namespace

int32_t quota_del_cgroup(const std::string& radice, const std::string& file_cgroup) {
    std::ifstream cgroup(file_cgroup);
    std::string riga, percorso;
    while (std::getline(cgroup, riga))
        if (riga.rfind("0::", 0) == 0) percorso = riga.substr(3);
    if (percorso.empty() || percorso[0] != '/') return 0;
    int32_t quota = 0;
    // Every cgroup above this one may limit it too.
    for (;;) {
        std::ifstream massimo(radice + percorso + (percorso == "/" ? "" : "/") + "cpu.max");
        const int32_t cpu = std::getline(massimo, riga) ? cpu_di(riga) : 0;
        if (cpu > 0 && (quota == 0 || cpu < quota)) quota = cpu;
        if (percorso == "/") break;
        const size_t barra = percorso.find_last_of('/');
        percorso = barra == 0 ? "/" : percorso.substr(0, barra);
    }
    return quota;
}

int32_t processori_utilizzabili() {
#if CLASSIFICATORE_WASM
    return 1;  // WebAssembly without shared memory runs one thread: the one-thread engine
#else
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    int32_t processori = sched_getaffinity(0, sizeof insieme, &insieme) == 0 ? CPU_COUNT(&insieme) : 1;
    int32_t quota = 0;
    try {
        quota = quota_del_cgroup();
    } catch (const std::exception&) {  // an unreadable quota limits nothing
    }
    if (quota > 0) processori = std::min(processori, quota);
    return std::max(processori, 1);
#endif
}

}  // namespace classificatore
