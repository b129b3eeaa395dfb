// The engine's kernels with 8-lane vectors.
#define CORSIE 8
#define GRUPPO 4
#define INSIEME insieme_avx512
#include "motore/nuclei.inc"
