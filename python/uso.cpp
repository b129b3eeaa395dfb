/*
 * Refuses a thread that would wait for itself, and takes the mutex for a whole phase, marking the
 * owner only once the lock is held.
 */
#include "uso.h"

#include <stdexcept>

namespace classificatore::python {

void UsoEsclusivo::non_gia_in_uso() const {
    if (proprietario_.load() == std::this_thread::get_id())
        throw std::runtime_error(
            "Rete già in uso in questo filo: una sua chiamata non è finita (un gestore di "
            "segnale o un finalizzatore la usa durante una chiamata); attenderla la "
            "bloccherebbe per sempre");
}

UsoEsclusivo::Uso::Uso(UsoEsclusivo& esclusivo) : uso_(esclusivo.mutex_, std::defer_lock) {
    esclusivo.non_gia_in_uso();
    // A free mutex is taken at once, without letting go of the GIL.
    if (!uso_.try_lock()) {
        pybind11::gil_scoped_release senza_gil;
        uso_.lock();
    }
    proprietario_.emplace(esclusivo.proprietario_);
}

}  // namespace classificatore::python
