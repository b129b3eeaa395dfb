// NumPy arrays in and out: the samples of a call, checked and viewed in place, and the library's
// vectors handed to Python without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "classificatore/dataset/campioni.h"

namespace classificatore::python {

namespace py = pybind11;

// The samples of a call. Pixels, and values already float64 in C order, are viewed where they lie
// (Campioni over the array's memory), never copied; the labels, one byte a sample, are copied, so
// that the labels checked are the labels trained on even if another thread writes into the
// caller's array meanwhile. (A value made NaN or infinite meanwhile is trained on by the plain
// functions, which give its bits whatever they are.)
struct Campionario {
    py::array immagini;          // held while the view is used: the caller's, or its float64 copy
    std::vector<uint8_t> label;  // all 0 without labels
    Campioni campioni;
};

// The samples of immagini, of shape (N, ingressi) or (N, righe, colonne) with righe * colonne ==
// ingressi, C-contiguous uint8 pixels or values of a floating dtype up to float64 (converted to
// float64 exactly), every value finite, and of label, (N,) of any integer dtype in the machine's byte
// order and any strides, each from 0 to `classi` - 1; without label the samples are labelled 0.
// TypeError or ValueError, naming the argument, for anything else.
Campionario campionario(py::handle immagini, std::optional<py::handle> label, int32_t ingressi,
                        int32_t classi);

// The values of `oggetto` (an ndarray or what numpy.asarray takes) of exactly this shape, as
// float64 in C order: float64 as they are, other integer and floating dtypes converted by NumPy
// (exactly, but for integers beyond 2**53 and floats wider than float64, which round). ValueError
// naming the argument for another shape, a dtype that is not a real number (bool, complex,
// object, text) or a value that is not finite.
std::vector<double> reali_di(py::handle oggetto, const char* nome,
                             const std::vector<py::ssize_t>& forma);

// A NumPy array over a vector's memory, which the array then owns: no copy.
template <class T>
py::array_t<T> array_di(std::vector<T>&& valori, std::vector<py::ssize_t> forma) {
    auto* custodito = new std::vector<T>(std::move(valori));
    py::capsule custode(custodito, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(forma), custodito->data(), custode);
}

}  // namespace classificatore::python
