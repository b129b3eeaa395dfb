// The library's errors as Python exceptions: OSError(errno, reason, path) for the system's
// failures, MemoryError for memory, ValueError for the library's own findings.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "classificatore/errore.h"

namespace classificatore::python {

namespace py = pybind11;

// Text that may hold bytes that are not UTF-8 (a path), as the file system would name them.
py::str testo_di_sistema(const std::string& testo);

// Raises the library's error as a Python exception. OSError(errno, reason, path) becomes the
// subclass Python picks for the errno (FileNotFoundError, IsADirectoryError, ...); what failed,
// in the library's words, is added as the exception's note.
[[noreturn]] void solleva(const Errore& errore);

template <class T>
T valore_o_solleva(Risultato<T> risultato) {
    if (!risultato) solleva(risultato.errore());
    return std::move(*risultato);
}

}  // namespace classificatore::python
