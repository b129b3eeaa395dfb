// The program's loader on two open streams, which get_dataset() opens: the tests and the fuzz
// target hand it streams of their own (a pipe, a stream that fails, a small limit).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>

#include "classificatore/dataset/dataset.h"

namespace classificatore {

// get_dataset() from two open streams, each at the start of its file, named in the messages as
// given: samples are read until either stream ends, holding at most byte_massimi bytes of them.
std::optional<Dataset> leggi_dataset(std::FILE* immagini, std::FILE* label,
                                     size_t byte_massimi = byte_massimi_dataset(),
                                     const char* nome_immagini = "immagini",
                                     const char* nome_label = "label");

}  // namespace classificatore
