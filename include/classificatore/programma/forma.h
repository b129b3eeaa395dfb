// Whether the program's walk can take a network, saying on standard error why not: the check the
// program's per-sample functions make first. The rule itself is difetto_di_forma(rete)
// (network/forma.h).
#pragma once

#include "classificatore/network/rete.h"

namespace classificatore {

// True when the program's walk can take the network; otherwise prints the reason on standard
// error ("Rete neurale non utilizzabile: ...", or the memory message when there is no memory to
// say more).
bool rete_percorribile(const ReteNeurale& rete);

}  // namespace classificatore
