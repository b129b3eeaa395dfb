// Which instruction set's engine kernels run: the widest this build holds and this processor
// runs, unless a test or a benchmark says otherwise on its thread.
#pragma once

#include <vector>

#include "macchina/istruzioni.h"
#include "motore/nuclei.h"

namespace classificatore {

// The instruction sets with kernels of their own that are available here, narrowest first.
std::vector<Istruzioni> istruzioni_dei_nuclei();

// For the tests and the benchmark: every later epoch trained on this thread uses these kernels;
// false (and nothing changes) when they aren't available. nuclei_automatici() goes back to the
// widest.
bool forza_nuclei(Istruzioni istruzioni);
void nuclei_automatici();

Istruzioni nuclei_in_uso();
const NucleiMotore& nuclei_attivi();

}  // namespace classificatore
