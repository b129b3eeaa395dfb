#include "array.h"

#include <span>
#include <string>

#include "errori.h"

namespace classificatore::python {

namespace {

// A C-contiguous uint8 array, or the reason why not, naming the argument.
py::array array_di_byte(py::handle oggetto, const char* nome) {
    if (!py::isinstance<py::array>(oggetto))
        throw py::type_error(std::string(nome) + ": serve un numpy.ndarray di uint8, non " +
                             std::string(py::str(py::type::of(oggetto).attr("__name__"))));
    auto array = py::reinterpret_borrow<py::array>(oggetto);
    const py::dtype tipo = array.dtype();
    if (tipo.kind() != 'u' || tipo.itemsize() != 1)
        throw py::value_error(std::string(nome) + ": dtype " + std::string(py::str(static_cast<py::handle>(tipo))) +
                              ", serve uint8");
    if (!(array.flags() & py::array::c_style))
        throw py::value_error(std::string(nome) +
                              ": l'array non è C-contiguo (numpy.ascontiguousarray lo rende tale)");
    return array;
}

// The pixels of a batch: shape (N, ingressi) or (N, righe, colonne) with righe * colonne ==
// ingressi. A lone image must be given as a batch of one: (28, 28) would read as 28 samples.
py::array pixel_di(py::handle oggetto, int32_t ingressi) {
    py::array immagini = array_di_byte(oggetto, "immagini");
    const auto forma = [&] {
        std::string testo = "(";
        for (py::ssize_t d = 0; d < immagini.ndim(); ++d)
            testo += (d ? ", " : "") + std::to_string(immagini.shape(d));
        return testo + (immagini.ndim() == 1 ? ",)" : ")");
    };
    py::ssize_t per_campione = -1;
    if (immagini.ndim() == 2) per_campione = immagini.shape(1);
    if (immagini.ndim() == 3) per_campione = immagini.shape(1) * immagini.shape(2);
    if (per_campione < 0)
        throw py::value_error("immagini: forma " + forma() + ", serve (N, " +
                              std::to_string(ingressi) + ") o (N, righe, colonne)");
    if (per_campione != ingressi)
        throw py::value_error("immagini: forma " + forma() + ", " + std::to_string(per_campione) +
                              " pixel per campione, la rete ne legge " + std::to_string(ingressi));
    return immagini;
}

}  // namespace

Campionario campionario(py::handle oggetto_immagini, std::optional<py::handle> oggetto_label,
                        int32_t ingressi, int32_t classi) {
    Campionario esito;
    esito.immagini = pixel_di(oggetto_immagini, ingressi);
    const auto numero = static_cast<size_t>(esito.immagini.shape(0));
    if (oggetto_label) {
        py::array label = array_di_byte(*oggetto_label, "label");
        if (label.ndim() != 1 || static_cast<size_t>(label.shape(0)) != numero)
            throw py::value_error("label: servono " + std::to_string(numero) +
                                  " label in un array di forma (" + std::to_string(numero) +
                                  ",), una per immagine");
        const auto* byte = static_cast<const uint8_t*>(label.data());
        esito.label.assign(byte, byte + numero);
        for (size_t i = 0; i < numero; ++i)
            if (esito.label[i] >= classi)
                throw py::value_error("label: il campione " + std::to_string(i) + " ha la label " +
                                      std::to_string(esito.label[i]) + ", la rete ha " +
                                      std::to_string(classi) + " uscite");
    } else {
        esito.label.assign(numero, 0);  // classification reads no label
    }
    const auto* pixel = static_cast<const uint8_t*>(esito.immagini.data());
    esito.campioni = valore_o_solleva(
        campioni_da(std::span(pixel, numero * static_cast<size_t>(ingressi)),
                    std::span<const uint8_t>(esito.label), ingressi));
    return esito;
}

}  // namespace classificatore::python
