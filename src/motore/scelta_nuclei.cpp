/*
 * Defines the table of kernels that nuclei_attivi() picks its set from.
 */
#include "motore/scelta_nuclei.h"

namespace classificatore {

CLASSIFICATORE_CORPI(nuclei, NucleiMotore, nuclei_per_insieme);

}  // namespace classificatore
