// Writing a content to a file already open: a stream, a temporary, or a regular file overwritten
// where it stands.
#pragma once

#include "file/descrittore.h"
#include "file/sostituzione.h"

namespace classificatore::file {

// All of it, from the start of a regular file (`dall_inizio`) or as a stream takes it. False with
// errno set.
bool scrivi_contenuto(Contenuto& contenuto, int fd, bool dall_inizio);

// A device or a pipe takes the bytes as they come: there is nothing to replace.
Esito scrivi_flusso(Descrittore& file, Contenuto& contenuto);

// A regular file that can't be replaced is overwritten where it stands.
Esito sovrascrivi(Descrittore& file, Contenuto& contenuto);

}  // namespace classificatore::file
