// The engine's kernels with 2-lane vectors (SSE2, every x86-64; NEON on aarch64).
#define CORSIE 2
#define GRUPPO 1
#define INSIEME insieme_base
#include "motore/nuclei.inc"
