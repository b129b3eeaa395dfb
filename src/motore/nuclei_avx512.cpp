// The engine's kernels with 8-lane vectors.
#define CORSIE 8
#define GRUPPO 4
#include "motore/nuclei.inc"

namespace classificatore {

const NucleiMotore& nuclei_avx512() { return nuclei_di_questo_insieme; }

}  // namespace classificatore
