/*
 * Narrows the CPU affinity mask to its lowest-numbered CPUs, which threads started afterwards
 * inherit.
 */
#include "reti/fili.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace reti {

classificatore::Fallimento limita_fili(int32_t fili) {
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    if (sched_getaffinity(0, sizeof insieme, &insieme) != 0)
        return classificatore::Errore{"Impossibile limitare i fili", "", errno, std::strerror(errno)};
    cpu_set_t scelti;
    CPU_ZERO(&scelti);
    int32_t presi = 0;
    // With CPUs 2, 3, 6 and 7 allowed and fili 2, it keeps 2 and 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && presi < fili; ++cpu)
        if (CPU_ISSET(cpu, &insieme)) {
            CPU_SET(cpu, &scelti);
            ++presi;
        }
    // Reached when fili is 0 or less; the system would refuse an empty mask.
    if (presi == 0) return std::nullopt;  // no mask to narrow
    if (sched_setaffinity(0, sizeof scelti, &scelti) != 0)
        return classificatore::Errore{"Impossibile limitare i fili", "", errno, std::strerror(errno)};
    return std::nullopt;
}

}  // namespace reti
