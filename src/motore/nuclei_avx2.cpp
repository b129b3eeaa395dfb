// The engine's kernels with 4-lane vectors.
#define CORSIE 4
#define GRUPPO 2
#include "motore/nuclei.inc"

namespace classificatore {

const NucleiMotore& nuclei_avx2() { return nuclei_di_questo_insieme; }

}  // namespace classificatore
