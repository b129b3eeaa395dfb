// The ways the exponential is computed, one per instruction set of macchina/istruzioni.h
// (esponenziale_vie.h), and the hooks with which the tests and the benchmarks pick one: not part
// of the installed library.
#pragma once

#include "macchina/insiemi.h"
#include "numerica/esponenziale_vie.h"

namespace classificatore {

// The ways by instruction set, one esponenziale_<set>.cpp each; an InsiemeForzato on this table
// makes every later call on its thread go that way (and the teams of threads it trains with).
extern const Corpi<CorpoEsponenziale> esponenziale_per_insieme;

// The way's name: "software" on base, the set's name on the others.
const char* nome_via_esponenziale(Istruzioni istruzioni);

}  // namespace classificatore
