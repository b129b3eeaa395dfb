// The engine's kernels with 4-lane vectors.
#define CORSIE 4
#define GRUPPO 2
#include "training/nuclei_corpo.h"

namespace classificatore {

const NucleiMotore& nuclei_avx2() { return nuclei_di_questo_insieme; }

}  // namespace classificatore
