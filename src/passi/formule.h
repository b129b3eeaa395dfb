// The formulas of one sample's training (formule.inc) for the library's own files.
#pragma once

namespace classificatore::passi {

#include "passi/formule.inc"

}  // namespace classificatore::passi
