// The engine's kernels with 2-lane vectors (SSE2, every x86-64).
#define CORSIE 2
#define GRUPPO 1
#include "motore/nuclei.inc"

namespace classificatore {

const NucleiMotore& nuclei_base() { return nuclei_di_questo_insieme; }

}  // namespace classificatore
