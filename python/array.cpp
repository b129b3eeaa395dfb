#include "array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "errori.h"

namespace classificatore::python {

namespace {

std::string testo_di(py::handle oggetto) { return std::string(py::str(oggetto)); }

// A shape as NumPy prints it: (3,), (2, 5).
std::string testo_forma(const std::vector<py::ssize_t>& forma) {
    std::string testo = "(";
    for (size_t d = 0; d < forma.size(); ++d) testo += (d ? ", " : "") + std::to_string(forma[d]);
    return testo + (forma.size() == 1 ? ",)" : ")");
}

std::vector<py::ssize_t> forma_di(const py::array& array) {
    return {array.shape(), array.shape() + array.ndim()};
}

py::array ndarray(py::handle oggetto, const char* nome, const char* di_cosa) {
    if (!py::isinstance<py::array>(oggetto))
        throw py::type_error(std::string(nome) + ": serve un numpy.ndarray " + di_cosa + ", non " +
                             testo_di(py::type::of(oggetto).attr("__name__")));
    return py::reinterpret_borrow<py::array>(oggetto);
}

// A C-contiguous uint8 array, or the reason why not, naming the argument.
py::array array_di_byte(py::handle oggetto, const char* nome) {
    auto array = ndarray(oggetto, nome, "di uint8");
    const py::dtype tipo = array.dtype();
    if (tipo.kind() != 'u' || tipo.itemsize() != 1)
        throw py::value_error(std::string(nome) + ": dtype " + testo_di(tipo) + ", serve uint8");
    if (!(array.flags() & py::array::c_style))
        throw py::value_error(std::string(nome) +
                              ": l'array non è C-contiguo (numpy.ascontiguousarray lo rende tale)");
    return array;
}

// The inputs of a batch: shape (N, ingressi) or (N, righe, colonne) with righe * colonne ==
// ingressi. A lone image must be given as a batch of one: (28, 28) would read as 28 samples.
void verifica_forma(const py::array& immagini, int32_t ingressi) {
    const auto forma = [&] { return testo_forma(forma_di(immagini)); };
    py::ssize_t per_campione = -1;
    if (immagini.ndim() == 2) per_campione = immagini.shape(1);
    if (immagini.ndim() == 3) per_campione = immagini.shape(1) * immagini.shape(2);
    if (per_campione < 0)
        throw py::value_error("immagini: forma " + forma() + ", serve (N, " +
                              std::to_string(ingressi) + ") o (N, righe, colonne)");
    if (per_campione != ingressi)
        throw py::value_error("immagini: forma " + forma() + ", " + std::to_string(per_campione) +
                              " ingressi per campione, la rete ne legge " +
                              std::to_string(ingressi));
}

// The samples' inputs: uint8 pixels viewed where they lie (C-contiguous, else refused), or values
// of a floating dtype as float64 in C order, viewed when they are so already and converted by
// NumPy otherwise (exactly: float16 and float32 hold only values that float64 holds). Wider floats
// would round and other dtypes are refused: an integer array could hold pixels (read as value/255)
// as well as values (read as they are), and the program can't tell which was meant.
py::array ingressi_di(py::handle oggetto, int32_t ingressi) {
    py::array immagini = ndarray(oggetto, "immagini", "di uint8 o di float64");
    const py::dtype tipo = immagini.dtype();
    if (tipo.kind() == 'u' && tipo.itemsize() == 1) {
        immagini = array_di_byte(immagini, "immagini");
    } else if (tipo.kind() == 'f' && tipo.itemsize() <= 8) {
        immagini = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(immagini);
        if (!immagini) throw py::value_error("immagini: non si converte in float64");
    } else {
        throw py::value_error("immagini: dtype " + testo_di(tipo) +
                              ", servono pixel uint8 (letti come valore/255) o valori float64 "
                              "(letti come sono; float16 e float32 si convertono esattamente)");
    }
    verifica_forma(immagini, ingressi);
    return immagini;
}

// One label, read once (another thread may be writing the array): an integer of the dtype's
// size, kind and the machine's byte order.
template <class T>
T intero_in(const char* dove) {
    T valore;
    std::memcpy(&valore, dove, sizeof valore);
    return valore;
}

std::vector<uint8_t> label_di(py::handle oggetto, size_t numero, int32_t classi) {
    py::array label = ndarray(oggetto, "label", "di interi");
    const py::dtype tipo = label.dtype();
    const bool con_segno = tipo.kind() == 'i';
    const auto byte = tipo.itemsize();
    if ((!con_segno && tipo.kind() != 'u') || !tipo.attr("isnative").cast<bool>() ||
        (byte != 1 && byte != 2 && byte != 4 && byte != 8))
        throw py::value_error("label: dtype " + testo_di(tipo) +
                              ", serve un intero (int8..int64, uint8..uint64) nell'ordine dei byte "
                              "della macchina");
    if (label.ndim() != 1 || static_cast<size_t>(label.shape(0)) != numero)
        throw py::value_error("label: servono " + std::to_string(numero) +
                              " label in un array di forma (" + std::to_string(numero) +
                              ",), una per immagine, non " + testo_forma(forma_di(label)));
    std::vector<uint8_t> copiate(numero);
    const auto* inizio = static_cast<const char*>(label.data());
    const py::ssize_t passo = label.strides(0);
    for (size_t i = 0; i < numero; ++i) {
        const char* dove = inizio + static_cast<py::ssize_t>(i) * passo;
        int64_t valore = 0;   // the value when it fits an int64
        uint64_t grande = 0;  // a uint64 beyond int64
        switch (byte) {
            case 1: valore = con_segno ? intero_in<int8_t>(dove) : intero_in<uint8_t>(dove); break;
            case 2: valore = con_segno ? intero_in<int16_t>(dove) : intero_in<uint16_t>(dove); break;
            case 4: valore = con_segno ? intero_in<int32_t>(dove) : intero_in<uint32_t>(dove); break;
            default:
                if (con_segno) {
                    valore = intero_in<int64_t>(dove);
                } else {
                    const auto senza = intero_in<uint64_t>(dove);
                    if (senza > uint64_t{INT64_MAX}) grande = senza;
                    valore = static_cast<int64_t>(senza & uint64_t{INT64_MAX});
                }
        }
        // A sample's label is one byte in the library: a network of more than 256 outputs
        // learns only its first 256 classes.
        if (grande != 0 || valore < 0 || valore >= classi || valore > UINT8_MAX)
            throw py::value_error(
                "label: il campione " + std::to_string(i) + " ha la label " +
                (grande != 0 ? std::to_string(grande) : std::to_string(valore)) +
                ", servono label da 0 a " + std::to_string(std::min(classi - 1, int32_t{UINT8_MAX})) +
                (classi - 1 > UINT8_MAX ? " (una label è un byte)"
                                        : " (la rete ha " + std::to_string(classi) + " uscite)"));
        copiate[i] = static_cast<uint8_t>(valore);
    }
    return copiate;
}

}  // namespace

std::vector<double> reali_di(py::handle oggetto, const char* nome,
                             const std::vector<py::ssize_t>& forma) {
    py::array array = py::array::ensure(oggetto);
    if (!array) throw py::value_error(std::string(nome) + ": non è un array di numeri");
    const char tipo = array.dtype().kind();
    if (tipo != 'f' && tipo != 'i' && tipo != 'u')
        throw py::value_error(std::string(nome) + ": dtype " + testo_di(array.dtype()) +
                              ", servono numeri reali (float64)");
    if (forma_di(array) != forma)
        throw py::value_error(std::string(nome) + ": forma " + testo_forma(forma_di(array)) +
                              ", serve " + testo_forma(forma));
    auto reali = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!reali) throw py::value_error(std::string(nome) + ": non si converte in float64");
    std::vector<double> valori(reali.data(), reali.data() + reali.size());
    for (size_t i = 0; i < valori.size(); ++i)
        if (!std::isfinite(valori[i]))
            throw py::value_error(std::string(nome) + ": il valore " + std::to_string(i) +
                                  " (in ordine C) è " + testo_di(py::float_(valori[i])) +
                                  ", servono valori finiti");
    return valori;
}

Campionario campionario(py::handle oggetto_immagini, std::optional<py::handle> oggetto_label,
                        int32_t ingressi, int32_t classi) {
    Campionario esito;
    esito.immagini = ingressi_di(oggetto_immagini, ingressi);
    const auto numero = static_cast<size_t>(esito.immagini.shape(0));
    if (oggetto_label) {
        esito.label = label_di(*oggetto_label, numero, classi);
    } else {
        esito.label.assign(numero, 0);  // classification reads no label
    }
    const size_t quanti = numero * static_cast<size_t>(ingressi);
    const std::span<const uint8_t> label(esito.label);
    auto campioni =
        esito.immagini.dtype().kind() == 'f'
            ? campioni_da(std::span(static_cast<const double*>(esito.immagini.data()), quanti),
                          label, ingressi)
            : campioni_da(std::span(static_cast<const uint8_t*>(esito.immagini.data()), quanti),
                          label, ingressi);
    if (!campioni) throw py::value_error("immagini: " + campioni.errore().motivo);
    esito.campioni = *campioni;
    return esito;
}

}  // namespace classificatore::python
