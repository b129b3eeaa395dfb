// The engine's kernels with 4-lane vectors.
#define CORSIE 4
#define GRUPPO 2
#define INSIEME insieme_avx2
#include "motore/nuclei.inc"
