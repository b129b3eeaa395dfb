// Which set of engine kernels runs: the widest this processor supports, unless told otherwise.
#pragma once

#include <vector>

#include "motore/nuclei.h"

namespace classificatore {

enum class Percorso { base, avx2, avx512 };

// The paths this build holds and this processor can run, narrowest first.
std::vector<Percorso> percorsi_disponibili();

// Makes every later epoch trained on this thread use this path; false (and nothing changes) when
// it isn't available.
// For the tests and the benchmark: the program itself always runs the widest path.
bool forza_percorso(Percorso percorso);

// Back to the automatic choice.
void percorso_automatico();

Percorso percorso_attivo();
const char* nome_percorso(Percorso percorso);
const NucleiMotore& nuclei_attivi();

}  // namespace classificatore
