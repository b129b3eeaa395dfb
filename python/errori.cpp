/*
 * Turns the library's Errore into a raised Python exception: solleva picks the type from the errno
 * and the path, builds the exception with its text decoded as file names are, then sets it and
 * throws to unwind the C++ frames.
 */
#include "errori.h"

#include <cerrno>

namespace classificatore::python {

py::str testo_di_sistema(const std::string& testo) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(testo.data(), static_cast<Py_ssize_t>(testo.size())));
}

void solleva(const Errore& errore) {
    py::object eccezione;
    // ENOMEM with a path stays an OSError, so that the path reaches Python.
    if (errore.codice == ENOMEM && errore.percorso.empty()) {
        eccezione = py::reinterpret_borrow<py::object>(PyExc_MemoryError)(
            testo_di_sistema(errore.messaggio()));
    } else if (errore.codice != 0) {
        py::object tipo = py::reinterpret_borrow<py::object>(PyExc_OSError);
        eccezione = errore.percorso.empty()
                        ? tipo(errore.codice, testo_di_sistema(errore.motivo))
                        : tipo(errore.codice, testo_di_sistema(errore.motivo),
                               testo_di_sistema(errore.percorso));
        if (!errore.cosa.empty()) eccezione.attr("add_note")(testo_di_sistema(errore.cosa));
    } else {
        eccezione = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
            testo_di_sistema(errore.messaggio()));
    }
    // OSError called with ENOENT gives a FileNotFoundError, so the type is read from the finished
    // object.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(eccezione.ptr())), eccezione.ptr());
    throw py::error_already_set();
}

}  // namespace classificatore::python
