// Which instruction set's engine kernels run: the widest this build holds and this processor
// runs, unless a test or a benchmark forces another on its thread (macchina/insiemi.h).
#pragma once

#include "macchina/insiemi.h"
#include "motore/nuclei.h"

namespace classificatore {

// The kernels by instruction set, one nuclei_<set>.cpp each.
extern const Corpi<NucleiMotore> nuclei_per_insieme;

inline const NucleiMotore& nuclei_attivi() { return nuclei_per_insieme.attivo(); }

}  // namespace classificatore
