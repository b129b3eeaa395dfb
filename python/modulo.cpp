// The Python module `classificatore._classificatore`: the library's networks, IDX reader, epochs,
// evaluation, classification and weight file, over NumPy arrays. This file defines what Python
// sees; the network is rete.h, one call at a time on it uso.h, the arrays array.h, the
// exceptions errori.h.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "array.h"
#include "classificatore/classificatore.h"
#include "classificatore/dataset/idx.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/network/forma.h"
#include "classificatore/network/rete.h"
#include "classificatore/training/addestramento.h"
#include "errori.h"
#include "rete.h"

namespace py = pybind11;
using namespace classificatore;
using namespace classificatore::python;

PYBIND11_MODULE(_classificatore, m) {
    m.doc() =
        "classificatore: a fully connected network of sigmoid perceptrons trained one sample at a\n"
        "time by back-propagation, with the same bits on every machine.\n\n"
        "Images are NumPy arrays of shape (N, inputs) or (N, rows, cols): uint8 pixels,\n"
        "C-contiguous, read in place, each as value / 255, or float64 values, read as they are\n"
        "(float16 and float32 converted exactly; other integer dtypes refused); labels an array\n"
        "of shape (N,) of any integer dtype. A Rete pickles through its weight file's bytes.\n"
        "Training and evaluation release the GIL. Wrong arrays raise ValueError (TypeError when not an ndarray) before anything is\n"
        "trained; file failures raise OSError with the errno and the path.";

    // NumPy's C interface is looked up on its first use, by a function-local static that
    // imports numpy: looked up here, so that no call does it with the collector free to run a
    // finalizer that calls the module again in the middle (a recursive initialisation aborts).
    py::dtype::of<double>();

    // Each docstring opens with its call's signature in the form Python reads
    // (inspect.signature, help): "nome(self, /, a, b=1)\n--\n\n".
    py::options opzioni;
    // Without this pybind11 puts a signature line of its own in front of each docstring, and
    // Python no longer finds the hand-written one at the start. The option lasts as long as the
    // opzioni object, so it has to be declared before the first def and live to the end of the
    // body.
    opzioni.disable_function_signatures();

    m.attr("__version__") = CLASSIFICATORE_VERSIONE;
    // LRE is also the default of `tasso` in addestra and fase_di_addestramento below. Their
    // docstrings spell it 0.1 by hand, so a change of the constant needs the text changed with it.
    m.attr("LRE") = LRE;
    m.attr("numero_pixel") = numero_pixel;

    // With the defaults, layer 0 gets 256 * 10 / 10 = 256, layer 1 gets 256 * 9 / 10 = 230 (230.4
    // cut down), layer 8 gets 256 * 2 / 10 = 51, and layer 9, the last, gets numero_uscite = 10
    // whatever the formula would say.
    m.def(
        "larghezze_del_programma",
        [](int32_t numero_layer, int32_t larghezza_base, int32_t numero_uscite) {
            // A count below 1 is refused here, with the argument's name in the message. What the
            // library itself refuses comes back in its Risultato, and valore_o_solleva raises it
            // on the next line.
            if (numero_layer < 1) throw py::value_error("numero_layer deve essere almeno 1");
            return valore_o_solleva(larghezze_del_programma(numero_layer, larghezza_base, numero_uscite));
        },
        py::arg("numero_layer") = 10, py::arg("larghezza_base") = 256,
        py::arg("numero_uscite") = 10,
        "larghezze_del_programma(numero_layer=10, larghezza_base=256, numero_uscite=10)\n--\n\n"
        "The program's layer widths: layer i < numero_layer - 1 has\n"
        "larghezza_base * (numero_layer - i) // numero_layer perceptrons, the last numero_uscite.\n"
        "The defaults give the program's network: [256, 230, 204, 179, 153, 128, 102, 76, 51, 10].");

    // The lambda shares its name with the library's function, which is why the call inside is
    // written with its full namespace. Both paths are already C++ objects when the body starts, so
    // the reading needs nothing from Python.
    m.def(
        "leggi_idx",
        [](const std::filesystem::path& immagini, const std::filesystem::path& label) {
            // The optional lets the result be made inside the block that runs without the GIL and
            // be opened after it. Opening it may raise, and building a Python exception needs the
            // GIL.
            std::optional<Risultato<InsiemeIdx>> letto;
            {
                // Other Python threads run while the files are read. Nothing inside this block may
                // touch a Python object; the GIL is taken back when the block ends, also if a C++
                // exception leaves it.
                py::gil_scoped_release senza_gil;
                letto.emplace(classificatore::leggi_idx(immagini.string(), label.string()));
            }
            // From here the GIL is held again. On a failed read this line throws and no array is
            // made.
            InsiemeIdx insieme = valore_o_solleva(std::move(*letto));
            // Read once, before the vectors are moved out, and used for both shapes, so images and
            // labels have the same N.
            const auto numero = static_cast<py::ssize_t>(insieme.numero());
            // Each vector moves into a heap object owned by its array's capsule. The two arrays
            // are therefore independent: Python may drop the labels and keep the images.
            return py::make_tuple(
                array_di(std::move(insieme.pixel), {numero, insieme.righe, insieme.colonne}),
                array_di(std::move(insieme.label), {numero}));
        },
        py::arg("immagini"), py::arg("label"),
        "leggi_idx(immagini, label)\n--\n\n"
        "Reads an IDX images file and its labels file (MNIST's format).\n\n"
        "Returns (immagini, label): a uint8 array of shape (N, rows, cols) and a uint8 array of\n"
        "shape (N,), over the reader's own memory (no copy). Raises OSError (with errno and\n"
        "filename) when a file can't be opened or read, ValueError when a file is not what its\n"
        "header says (wrong magic number, sizes that don't match, counts that differ).");

    // The library's softmax overwrites the row it is given, so the work is done on a new array:
    // check and convert the input, copy it, then transform the copy row by row.
    m.def(
        "softmax",
        [](py::handle uscite) {
            // ensure returns the array itself when it is already float64 in C order, and a
            // converted one otherwise. When NumPy can't convert, it returns an empty handle with
            // the Python error cleared, so the caller sees the ValueError below and not NumPy's
            // own.
            auto righe = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(uscite);
            // The null test has to come first, since ndim() reads the array. A single row of shape
            // (classi,) is refused as well: it is passed as uscite[None].
            if (!righe || righe.ndim() != 2)
                throw py::value_error("uscite: serve un array di numeri di forma (N, classi)");
            py::array_t<double> esito({righe.shape(0), righe.shape(1)});
            const auto numero = static_cast<size_t>(righe.shape(0));
            const auto classi = static_cast<size_t>(righe.shape(1));
            // righe may be the caller's own array, so writing the results into it would change the
            // caller's data. Both arrays are C-ordered and of the same shape, which lets one flat
            // copy of numero * classi values do; with no rows it copies nothing.
            std::copy_n(righe.data(), numero * classi, esito.mutable_data());
            // The pointer is taken while the GIL is held, because mutable_data() goes through the
            // array object and checks that it is writable. The loop below then uses plain memory
            // only.
            double* valori = esito.mutable_data();
            {
                // esito has not been returned yet, so no other Python thread can reach the memory
                // written while the GIL is released.
                py::gil_scoped_release senza_gil;
                // Row i starts at i * classi: with 10 classes, row 2 is the values from 20 to 29.
                // Each row is normalised by itself.
                for (size_t i = 0; i < numero; ++i) softmax(std::span(valori + i * classi, classi));
            }
            return esito;
        },
        py::arg("uscite"),
        "softmax(uscite)\n--\n\n"
        "The program's softmax of each row of `uscite` (N, classi), as a new float64 array: the\n"
        "one classifica() and valuta() take each sample's class from (its largest value, the\n"
        "lowest index among equals). Its exponentials and sum pass through float32, so outputs\n"
        "closer than float32 resolves come out equal, and a row sums to 1 within float32's\n"
        "rounding. ValueError for an array that is not (N, classi) of numbers.");

    // Python can read the two counts but not set them, which keeps the hash steady while an object
    // is a key in a dict or a member of a set. The constructor takes the counts as they are,
    // without checking one against the other.
    py::class_<ConteggioEpoca>(m, "ConteggioEpoca",
                               "The right answers of an epoch out of the samples seen. Equal when\n"
                               "both counts are; hashable; pickled by its counts.")
        .def(py::init([](int64_t corrette, int64_t totale) { return ConteggioEpoca{corrette, totale}; }),
             py::arg("corrette"), py::arg("totale"),
             "__init__(self, /, corrette, totale)\n--\n\n"
             "The count of `corrette` right answers out of `totale` samples.")
        .def_readonly("corrette", &ConteggioEpoca::corrette, "Samples predicted right.")
        .def_readonly("totale", &ConteggioEpoca::totale, "Samples seen.")
        .def_property_readonly("perfetta", &ConteggioEpoca::perfetta,
                               "True when every sample (at least one) was predicted right.")
        .def_property_readonly(
            "percentuale",
            [](const ConteggioEpoca& c) { return percentuale_corrette(c.corrette, c.totale); },
            "corrette * 100 // totale, as the program prints it (0 when totale is 0).")
        .def("__repr__", [](const ConteggioEpoca& c) {
            // The text has the form of the constructor call, as in ConteggioEpoca(corrette=9,
            // totale=10), so evaluating it gives an equal object.
            return "ConteggioEpoca(corrette=" + std::to_string(c.corrette) +
                   ", totale=" + std::to_string(c.totale) + ")";
        })
        .def("__eq__", [](const ConteggioEpoca& a, py::handle b) -> py::object {
            // NotImplemented, rather than an exception, lets Python ask the other operand and then
            // fall back to identity: comparing a count with an int gives False.
            if (!py::isinstance<ConteggioEpoca>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const auto& c = b.cast<const ConteggioEpoca&>();
            // The counts are compared and not their ratio: 9 out of 10 differs from 18 out of 20,
            // though percentuale is 90 for both. __hash__ below uses the same two fields, as equal
            // objects must hash alike; a field added to one has to be added to the other.
            return py::bool_(a.corrette == c.corrette && a.totale == c.totale);
        })
        .def("__hash__", [](const ConteggioEpoca& c) { return py::hash(py::make_tuple(c.corrette, c.totale)); })
        .def(py::pickle([](const ConteggioEpoca& c) { return py::make_tuple(c.corrette, c.totale); },
                        [](const py::tuple& t) {
                            // The order is that of the tuple made on the line above: corrette
                            // first, then totale. Swapping one side alone would still load, with
                            // the counts exchanged.
                            return ConteggioEpoca{t[0].cast<int64_t>(), t[1].cast<int64_t>()};
                        }));

    // No constructor is bound, so Python code gets these objects from Rete.valuta and does not
    // make them itself. The attributes can't be rebound, but the two arrays are ordinary NumPy
    // arrays whose elements can be written.
    py::class_<ValutazionePy>(m, "Valutazione",
                              "A network's answers on labelled samples, without training. Equal\n"
                              "when the counts, confusione and previsioni are.")
        .def_readonly("corrette", &ValutazionePy::corrette, "Samples predicted right.")
        .def_readonly("totale", &ValutazionePy::totale, "Samples seen.")
        .def_property_readonly("accuratezza", &ValutazionePy::accuratezza,
                               "corrette / totale, 0.0 when totale is 0.")
        .def_readonly("confusione", &ValutazionePy::confusione,
                      "int64 array (classi, classi): [label, predicted class] counts.")
        .def_readonly("previsioni", &ValutazionePy::previsioni,
                      "int32 array (N,): the predicted class of each sample, in order.")
        .def("__repr__", [](const ValutazionePy& v) {
            // The accuracy goes through Python's own float repr, which gives the shortest text
            // that reads back as the same value: 0.9 prints as 0.9, where std::to_string would
            // print 0.900000.
            return "Valutazione(corrette=" + std::to_string(v.corrette) +
                   ", totale=" + std::to_string(v.totale) + ", accuratezza=" +
                   std::string(py::repr(py::float_(v.accuratezza()))) + ")";
        })
        // Equal when the counts, the confusion matrix and every prediction are; not hashable,
        // its arrays being writable.
        .def("__eq__", [](const ValutazionePy& a, py::handle b) -> py::object {
            // pybind11 sets __hash__ to None on a class that binds __eq__ without a __hash__, and
            // this is what makes a Valutazione unhashable. ConteggioEpoca binds both.
            if (!py::isinstance<ValutazionePy>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const auto& c = b.cast<const ValutazionePy&>();
            // array_equal compares shapes before elements and gives a single bool, also for arrays
            // of different lengths, where == would not give one truth value.
            const py::object uguali = py::module_::import("numpy").attr("array_equal");
            // The cheap tests come first: && stops at the first difference, so the arrays are
            // scanned only when both counts agree.
            return py::bool_(a.corrette == c.corrette && a.totale == c.totale &&
                             uguali(a.confusione, c.confusione).cast<bool>() &&
                             uguali(a.previsioni, c.previsioni).cast<bool>());
        });

    // nuova, carica, dai_byte and da_stato return a unique_ptr, which pybind11 takes over as the
    // holder of the Python object. The bindings carry no call guard that releases the GIL, because
    // the methods check their arguments with Python calls first: a guard around the whole call
    // would take the GIL away from those checks. Pickling goes through stato(), which takes a
    // non-const Rete because it has to take its turn on the network like the other calls.
    py::class_<Rete>(m, "Rete",
                     "A network of sigmoid perceptrons, with what its training keeps from one\n"
                     "epoch to the next. One thread uses it at a time: a call made while another\n"
                     "thread's call runs waits for it (with the GIL released); one made from the\n"
                     "thread whose call holds it (a signal handler, a finalizer) raises\n"
                     "RuntimeError.")
        .def(py::init(&Rete::nuova), py::arg("ingressi"), py::arg("larghezze"),
             py::arg("seme") = py::none(),
             "__init__(self, /, ingressi, larghezze, seme=None)\n--\n\n"
             "Rete(ingressi, larghezze, seme=None): layer 0 reads `ingressi` inputs (at least 1),\n"
             "layer i has larghezze[i] perceptrons, the last one giving one output per class.\n"
             "Weights and biases are drawn from the library's generator seeded with `seme`\n"
             "(0 to 2**32 - 1), as the program draws them: Rete(784, larghezze_del_programma(),\n"
             "s) is the program's network when its clock reads s seconds. Without `seme`, one is\n"
             "drawn from os.urandom (networks made in the same second differ), readable as\n"
             "rete.seme. ValueError naming the argument for a seed out of range or a shape the\n"
             "library refuses.")
        .def_static("carica", &Rete::carica, py::arg("percorso"),
                    "carica(percorso)\n--\n\n"
                    "Loads a network from a weight file (str or os.PathLike): every network\n"
                    "Rete() makes and salva() writes. OSError (errno, filename) when it can't be\n"
                    "opened or read or ends early; ValueError when its network is not of that\n"
                    "shape (a layer without perceptrons, layer 0 perceptrons of different counts).")
        .def_property_readonly("ingressi", &Rete::ingressi,
                               "Inputs layer 0 reads: pixels or values a sample.")
        .def_property_readonly("larghezze", &Rete::larghezze,
                               "Perceptrons per layer, as a new list; the last is the class count.")
        .def_property_readonly("classi", &Rete::classi, "Outputs of the last layer.")
        .def_property_readonly("membri_ultima_squadra", &Rete::membri_ultima_squadra,
                               "Threads that trained the end of the last epoch: the team's\n"
                               "members, or 1 when the one-thread engine (or the plain path) did;\n"
                               "0 before the first epoch.")
        .def("addestra", &Rete::addestra, py::arg("immagini"), py::arg("label"),
             py::arg("tasso") = LRE, py::arg("fili") = py::none(),
             "addestra(self, /, immagini, label, tasso=0.1, fili=None)\n--\n\n"
             "One epoch over the samples in order at learning rate `tasso`: each sample is\n"
             "predicted with the weights as they stand, counted, then corrected on, with the\n"
             "library's bits. Returns a ConteggioEpoca. `fili` caps the threads (None: as many as\n"
             "the process may use), with the same bits at any count. An epoch given in parts (one\n"
             "call per part) trains as one call would, at about its cost. Refused with\n"
             "ValueError, the network unchanged, for wrong arrays, a label not below `classi`, a\n"
             "rate not finite, or `fili` not None nor an integer of 1 or more.")
        .def("fase_di_addestramento", &Rete::fase, py::arg("immagini"), py::arg("label"),
             py::arg("epoche"), py::arg("tasso") = LRE, py::arg("fili") = py::none(),
             "fase_di_addestramento(self, /, immagini, label, epoche, tasso=0.1, fili=None)\n--\n\n"
             "Up to `epoche` epochs, stopping after the first perfect one, on at most `fili`\n"
             "threads as addestra(); returns the list of their ConteggioEpoca. Ctrl-C (or any\n"
             "signal whose handler raises) takes effect at the next epoch boundary:\n"
             "KeyboardInterrupt, with the network holding every completed epoch and nothing of\n"
             "the next. The phase holds the network throughout: a signal handler that uses it\n"
             "gets RuntimeError.")
        .def("valuta", &Rete::valuta, py::arg("immagini"), py::arg("label"),
             py::arg("fili") = py::none(),
             "valuta(self, /, immagini, label, fili=None)\n--\n\n"
             "The network's answers on labelled samples, without training, on as many threads\n"
             "as the process may use, or at most `fili` (the same answers). Returns a\n"
             "Valutazione: corrette, totale, accuratezza, confusione (int64, (classi, classi),\n"
             "[label, predicted class]) and previsioni (int32, (N,)).")
        .def("classifica", &Rete::classifica, py::arg("immagini"), py::arg("fili") = py::none(),
             "classifica(self, /, immagini, fili=None)\n--\n\n"
             "Each sample's class (the largest softmax of the outputs) and output row (the last\n"
             "layer's sigmoids, before the softmax), on as many threads as the process may use,\n"
             "or at most `fili`.\n"
             "Returns (classi, uscite): int32 (N,) and float64 (N, classi). A lone image is a\n"
             "batch of one: immagini[None].")
        .def("salva", &Rete::salva, py::arg("percorso"),
             "salva(self, /, percorso)\n--\n\n"
             "Writes the weight file the C++ library reads (scrivi_rete: a regular file is\n"
             "replaced whole or not at all). OSError with errno and filename on failure.")
        .def("pesi", &Rete::pesi, py::arg("layer"),
             "pesi(self, /, layer)\n--\n\n"
             "A copy of layer `layer`'s weights, float64 (perceptrons, inputs); negative\n"
             "indices count from the last layer. IndexError outside the network.")
        .def("bias", &Rete::bias, py::arg("layer"),
             "bias(self, /, layer)\n--\n\n"
             "A copy of layer `layer`'s biases, float64 (perceptrons,).")
        .def("imposta_pesi", &Rete::imposta_pesi, py::arg("layer"), py::arg("pesi"),
             "imposta_pesi(self, /, layer, pesi)\n--\n\n"
             "Sets layer `layer`'s weights from `pesi`, of shape (perceptrons, inputs) as pesi()\n"
             "gives it: float64 taken as it is, other integer and floating dtypes (and lists)\n"
             "converted by NumPy to float64 (exact but for integers beyond 2**53). ValueError\n"
             "naming `pesi`, the network unchanged, for another shape, a dtype that is not a\n"
             "real number (bool, complex, object) or a value that is not finite.")
        .def("imposta_bias", &Rete::imposta_bias, py::arg("layer"), py::arg("bias"),
             "imposta_bias(self, /, layer, bias)\n--\n\n"
             "Sets layer `layer`'s biases from `bias`, of shape (perceptrons,), with\n"
             "imposta_pesi's conversion and checks.")
        .def("byte", &Rete::byte,
             "byte(self, /)\n--\n\n"
             "The network's weight file as bytes: exactly what salva() writes.")
        .def_static("dai_byte", &Rete::dai_byte, py::arg("byte"),
                    "dai_byte(byte)\n--\n\n"
                    "The network of a weight file's bytes (bytes, bytearray, memoryview or any\n"
                    "C-contiguous buffer), with carica()'s checks: ValueError naming `byte`, in\n"
                    "the loader's words, when they are not a whole weight file (\"Errore nella\n"
                    "lettura del file: conteggio negativo ...\") or hold a network not of Rete()'s\n"
                    "shape. Bytes after the last bias are ignored. TypeError for no buffer.")
        .def_property_readonly("seme", &Rete::seme,
                               "The seed Rete() drew the weights from (given or drawn from\n"
                               "os.urandom), kept through training and pickling; None for a\n"
                               "network loaded from a file or from bytes.")
        // pickle, and copy.copy and copy.deepcopy through it (a network holds no Python
        // object, so both copies are the same).
        .def(py::pickle([](Rete& rete) { return rete.stato(); },
                        [](const py::tuple& stato) { return Rete::da_stato(stato); }))
        .def("__repr__", [](const Rete& rete) {
            // Only the shape is written, never the weights, so the text stays short for a large
            // network: Rete(ingressi=784, larghezze=[256, 10]).
            std::string testo = "Rete(ingressi=" + std::to_string(rete.ingressi()) + ", larghezze=[";
            // The separator goes in front of each width but the first, so there is no trailing
            // comma to remove.
            for (size_t i = 0; i < rete.larghezze().size(); ++i)
                testo += (i ? ", " : "") + std::to_string(rete.larghezze()[i]);
            return testo + "])";
        });
}
