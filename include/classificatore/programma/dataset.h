// The program's loader of the MNIST IDX files: it skips their headers, reads samples until either
// file ends and prints its failures on standard output. Quiet, and refusing files that don't
// agree with their headers, leggi_idx() (dataset/idx.h) reads the same files.
#pragma once

#include <optional>

#include "classificatore/dataset/dataset.h"

namespace classificatore {

// Reads the files named by file_immagini and file_label. Prints the failure on standard output
// and returns nothing when a file can't be opened or read (a read error is not the end of the
// file), or when the samples would take more than byte_massimi_dataset() or memory runs out;
// files that end early give fewer samples.
std::optional<Dataset> get_dataset();
std::optional<Dataset> get_dataset(const char* percorso_immagini, const char* percorso_label);

}  // namespace classificatore
