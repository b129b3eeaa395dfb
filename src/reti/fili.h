// At most N threads: the process keeps N of the CPUs it may run on.
#pragma once

#include <cstdint>

#include "classificatore/errore.h"

namespace reti {

// Narrows this process's CPU affinity to the first `fili` CPUs of its mask (all of them when it
// has fewer). The library's team of threads and its evaluation start as many threads as the
// process may use CPUs (affinity and cgroup quota), so they then use at most `fili`; threads
// started later inherit the mask. The bits trained are the same at every count. Call it before
// any thread is started.
classificatore::Fallimento limita_fili(int32_t fili);

}  // namespace reti
