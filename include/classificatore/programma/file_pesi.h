// The program's weight file operations: scrivi_rete() and leggi_rete() (weights/file_pesi.h),
// their failures printed on standard error in perror form.
#pragma once

#include <optional>
#include <string>

#include "classificatore/network/rete.h"

namespace classificatore {

// scrivi_rete, printing a failure on standard error in perror form ("Errore nella scrittura del
// file: No space left on device": the path is not named). True when the network was saved.
bool salvaReteNeurale(const std::string& percorso, const ReteNeurale& rete);

// leggi_rete, printing a failure on standard error in perror form, nothing on failure: "cosa:
// reason", the path not named. A negative count is reported as the allocation it asks for:
// "Errore nell'allocazione della memoria: Cannot allocate memory".
std::optional<ReteNeurale> caricaReteNeurale(const std::string& percorso);

}  // namespace classificatore
