// The Python module `classificatore._classificatore`: the library's networks, IDX reader, epochs,
// evaluation, classification and weight file, over NumPy arrays.
//
// Rules the module keeps:
// - Samples are viewed where they lie (Campioni over the array's bytes), never copied; only the
//   labels, one byte a sample, are copied, so that the labels checked are the labels trained on
//   even if another thread writes into the caller's array meanwhile.
// - Every argument is checked with the GIL held, before anything is trained: a refused call
//   leaves the network as it was.
// - The GIL is released while the library works (epochs, evaluation, classification, files), so
//   other Python threads run; the arrays stay alive meanwhile because the call holds them.
// - One Rete is used by one thread at a time: each object has a mutex, taken with the GIL
//   released, so that a thread waiting for it never blocks the thread that holds it.
// - The library's errors become exceptions: OSError(errno, reason, path) for the system's
//   failures, MemoryError for memory, ValueError for the library's own findings.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "classificatore/classificatore.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/dataset/idx.h"
#include "classificatore/errore.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/network/forma.h"
#include "classificatore/network/rete.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/weights/file_pesi.h"

namespace py = pybind11;
using namespace classificatore;

namespace {

// Text that may hold bytes that are not UTF-8 (a path), as the file system would name them.
py::str testo_di_sistema(const std::string& testo) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(testo.data(), static_cast<Py_ssize_t>(testo.size())));
}

// Raises the library's error as a Python exception. OSError(errno, reason, path) becomes the
// subclass Python picks for the errno (FileNotFoundError, IsADirectoryError, ...); what failed,
// in the library's words, is added as the exception's note.
[[noreturn]] void solleva(const Errore& errore) {
    py::object eccezione;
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
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(eccezione.ptr())), eccezione.ptr());
    throw py::error_already_set();
}

template <class T>
T valore_o_solleva(Risultato<T> risultato) {
    if (!risultato) solleva(risultato.errore());
    return std::move(*risultato);
}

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

// The samples of a call: the pixels viewed in place, the labels copied (see the rules above).
struct Campionario {
    py::array immagini;          // held while the view is used
    std::vector<uint8_t> label;  // empty without labels
    Campioni campioni;
};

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

// A NumPy array over a vector's memory, which the array then owns: no copy.
template <class T>
py::array_t<T> array_di(std::vector<T>&& valori, std::vector<py::ssize_t> forma) {
    auto* custodito = new std::vector<T>(std::move(valori));
    py::capsule custode(custodito, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(forma), custodito->data(), custode);
}

std::string percorso_di(const std::filesystem::path& percorso) { return percorso.string(); }

// An evaluation as Python sees it: its counts, and its tables as arrays.
struct ValutazionePy {
    int64_t corrette = 0, totale = 0;
    py::array_t<int64_t> confusione;
    py::array_t<int32_t> previsioni;
    double accuratezza() const { return totale == 0 ? 0.0 : static_cast<double>(corrette) / totale; }
};

// A network with what its training keeps from epoch to epoch, used by one thread at a time.
class Rete {
  public:
    explicit Rete(ReteNeurale rete) : rete_(std::move(rete)) {
        ingressi_ = ingressi_della_rete(rete_);
        for (const Layer& layer : rete_.layers) larghezze_.push_back(layer.numero_percettroni());
    }

    static std::unique_ptr<Rete> nuova(int32_t ingressi, const std::vector<int32_t>& larghezze,
                                       uint32_t seme) {
        return std::make_unique<Rete>(valore_o_solleva(crea_rete(ingressi, larghezze, seme)));
    }

    static std::unique_ptr<Rete> carica(const std::filesystem::path& percorso) {
        const std::string nome = percorso_di(percorso);
        std::optional<Risultato<ReteNeurale>> letta;
        {
            py::gil_scoped_release senza_gil;
            letta.emplace(leggi_rete(nome));
        }
        ReteNeurale rete = valore_o_solleva(std::move(*letta));
        // Every method walks the network: one that can't be walked is refused here, once.
        if (auto difetto = difetto_di_forma(rete))
            solleva(Errore{"Rete neurale non utilizzabile", nome, 0, *difetto});
        // The walk lets layer 0's perceptrons read different counts of first pixels; samples
        // give each the same count, so only a layer 0 of one count can ever be trained.
        const auto& primo = rete.layers.front().percettroni;
        for (size_t k = 1; k < primo.size(); ++k)
            if (primo[k].numero_pesi() != primo.front().numero_pesi())
                solleva(Errore{"Rete neurale non utilizzabile", nome, 0,
                               "il percettrone " + std::to_string(k) + " del layer 0 legge " +
                                   std::to_string(primo[k].numero_pesi()) + " ingressi, il primo " +
                                   std::to_string(primo.front().numero_pesi())});
        return std::make_unique<Rete>(std::move(rete));
    }

    int32_t ingressi() const { return ingressi_; }
    const std::vector<int32_t>& larghezze() const { return larghezze_; }
    int32_t classi() const { return larghezze_.back(); }

    ConteggioEpoca addestra(py::handle immagini, py::handle label, double tasso) {
        Campionario dati = campionario(immagini, label, ingressi_, classi());
        auto uso = prendi();
        std::optional<Risultato<ConteggioEpoca>> conteggio;
        {
            py::gil_scoped_release senza_gil;
            conteggio.emplace(epoca_di_addestramento(rete_, dati.campioni, tasso, stato_));
        }
        return valore_o_solleva(std::move(*conteggio));
    }

    // Up to `epoche` epochs, stopping after a perfect one. Signals are looked at with the GIL
    // held after every epoch: Ctrl-C raises KeyboardInterrupt there, with the network holding
    // every epoch completed and nothing of the next.
    std::vector<ConteggioEpoca> fase(py::handle immagini, py::handle label, int32_t epoche,
                                     double tasso) {
        if (epoche < 0) throw py::value_error("epoche: " + std::to_string(epoche) + " < 0");
        Campionario dati = campionario(immagini, label, ingressi_, classi());
        auto uso = prendi();
        std::vector<ConteggioEpoca> conteggi;
        while (static_cast<int32_t>(conteggi.size()) < epoche) {
            std::optional<Risultato<ConteggioEpoca>> conteggio;
            {
                py::gil_scoped_release senza_gil;
                conteggio.emplace(epoca_di_addestramento(rete_, dati.campioni, tasso, stato_));
            }
            conteggi.push_back(valore_o_solleva(std::move(*conteggio)));
            if (conteggi.back().perfetta()) break;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        return conteggi;
    }

    ValutazionePy valuta(py::handle immagini, py::handle label) {
        Campionario dati = campionario(immagini, label, ingressi_, classi());
        auto uso = prendi();
        std::optional<Risultato<Valutazione>> esito;
        {
            py::gil_scoped_release senza_gil;
            esito.emplace(classificatore::valuta(rete_, dati.campioni));
        }
        Valutazione valutazione = valore_o_solleva(std::move(*esito));
        const auto classi_py = static_cast<py::ssize_t>(valutazione.classi);
        const auto numero = static_cast<py::ssize_t>(valutazione.previsioni.size());
        return ValutazionePy{
            valutazione.corrette, valutazione.totale,
            array_di(std::move(valutazione.confusione), {classi_py, classi_py}),
            array_di(std::move(valutazione.previsioni), {numero})};
    }

    // Each sample's class and output row, the samples split among up to 8 threads; every sample
    // is classified alone, so the split changes no bit.
    py::tuple classifica(py::handle immagini) {
        Campionario dati = campionario(immagini, std::nullopt, ingressi_, classi());
        const size_t numero = dati.campioni.numero;
        const auto uscite = static_cast<size_t>(classi());
        std::vector<int32_t> classi_previste(numero);
        std::vector<double> righe(numero * uscite);
        auto uso = prendi();
        std::optional<Errore> errore;
        {
            py::gil_scoped_release senza_gil;
            const size_t fili = std::clamp<size_t>(
                std::min<size_t>(std::thread::hardware_concurrency(), numero / 64), 1, 8);
            std::vector<std::optional<Errore>> errori(fili);
            auto lavora = [&](size_t filo) noexcept {
                try {
                    for (size_t i = filo * numero / fili; i < (filo + 1) * numero / fili; ++i) {
                        auto esito = classificatore::classifica(rete_, dati.campioni.pixel_di(i));
                        if (!esito) {
                            errori[filo] = esito.errore();
                            return;
                        }
                        classi_previste[i] = esito->classe;
                        std::copy(esito->uscite.begin(), esito->uscite.end(),
                                  righe.begin() + static_cast<std::ptrdiff_t>(i * uscite));
                    }
                } catch (const std::bad_alloc&) {
                    errori[filo] = Errore{"Errore nell'allocazione della memoria", "", ENOMEM,
                                          std::strerror(ENOMEM)};
                }
            };
            // A helper the system won't start leaves its share to this thread: an exception
            // here would leave the started ones unjoined.
            std::vector<std::thread> aiutanti;
            std::vector<size_t> rimaste{0};
            rimaste.reserve(fili);
            for (size_t filo = 1; filo < fili; ++filo) {
                try {
                    aiutanti.emplace_back(lavora, filo);
                } catch (const std::system_error&) {
                    rimaste.push_back(filo);
                }
            }
            for (size_t filo : rimaste) lavora(filo);
            for (auto& aiutante : aiutanti) aiutante.join();
            for (auto& e : errori)
                if (e && !errore) errore = e;
        }
        if (errore) solleva(*errore);
        const auto n = static_cast<py::ssize_t>(numero);
        return py::make_tuple(array_di(std::move(classi_previste), {n}),
                              array_di(std::move(righe), {n, static_cast<py::ssize_t>(uscite)}));
    }

    void salva(const std::filesystem::path& percorso) {
        const std::string nome = percorso_di(percorso);
        auto uso = prendi();
        Fallimento fallimento;
        {
            py::gil_scoped_release senza_gil;
            fallimento = scrivi_rete(nome, rete_);
        }
        if (fallimento) solleva(*fallimento);
    }

    py::array_t<double> pesi(int32_t l) {
        const size_t indice = layer(l);
        auto uso = prendi();
        const Layer& strato = rete_.layers[indice];
        const auto letti = static_cast<size_t>(strato.percettroni.front().numero_pesi());
        std::vector<double> valori;
        valori.reserve(strato.percettroni.size() * letti);
        for (const Percettrone& p : strato.percettroni)
            valori.insert(valori.end(), p.pesi.begin(), p.pesi.end());
        return array_di(std::move(valori), {static_cast<py::ssize_t>(strato.percettroni.size()),
                                            static_cast<py::ssize_t>(letti)});
    }

    py::array_t<double> bias(int32_t l) {
        const size_t indice = layer(l);
        auto uso = prendi();
        std::vector<double> valori;
        for (const Percettrone& p : rete_.layers[indice].percettroni) valori.push_back(p.bias);
        const auto n = static_cast<py::ssize_t>(valori.size());
        return array_di(std::move(valori), {n});
    }

    int32_t membri_ultima_squadra() {
        auto uso = prendi();
        return stato_.membri_ultima_squadra();
    }

  private:
    // The object's mutex. Waiting for it releases the GIL: the thread holding it may need the
    // GIL to finish.
    std::unique_lock<std::mutex> prendi() {
        std::unique_lock<std::mutex> uso(uso_, std::try_to_lock);
        if (!uso.owns_lock()) {
            py::gil_scoped_release senza_gil;
            uso.lock();
        }
        return uso;
    }

    // Layer l, counted from the end when negative, as Python indexes.
    size_t layer(int32_t l) const {
        const auto numero = static_cast<int32_t>(larghezze_.size());
        if (l < -numero || l >= numero)
            throw py::index_error("layer " + std::to_string(l) + ": la rete ha " +
                                  std::to_string(numero) + " layer");
        return static_cast<size_t>(l < 0 ? l + numero : l);
    }

    ReteNeurale rete_;
    StatoAddestramento stato_;
    std::mutex uso_;
    int32_t ingressi_ = 0;
    std::vector<int32_t> larghezze_;  // a network's shape never changes
};

}  // namespace

PYBIND11_MODULE(_classificatore, m) {
    m.doc() =
        "classificatore: a fully connected network of sigmoid perceptrons trained one sample at a\n"
        "time by back-propagation, with the same bits on every machine.\n\n"
        "Images are NumPy uint8 arrays of shape (N, inputs) or (N, rows, cols), C-contiguous,\n"
        "read in place; labels a uint8 array of shape (N,). Training and evaluation release the\n"
        "GIL. Wrong arrays raise ValueError (TypeError when not an ndarray) before anything is\n"
        "trained; file failures raise OSError with the errno and the path.";

    m.attr("LRE") = LRE;
    m.attr("numero_pixel") = numero_pixel;

    m.def(
        "larghezze_del_programma",
        [](int32_t numero_layer, int32_t larghezza_base, int32_t numero_uscite) {
            if (numero_layer < 1) throw py::value_error("numero_layer deve essere almeno 1");
            return valore_o_solleva(larghezze_del_programma(numero_layer, larghezza_base, numero_uscite));
        },
        py::arg("numero_layer") = 10, py::arg("larghezza_base") = 256,
        py::arg("numero_uscite") = 10,
        "The program's layer widths: layer i < numero_layer - 1 has\n"
        "larghezza_base * (numero_layer - i) // numero_layer perceptrons, the last numero_uscite.\n"
        "The defaults give the program's network: [256, 230, 204, 179, 153, 128, 102, 76, 51, 10].");

    m.def(
        "leggi_idx",
        [](const std::filesystem::path& immagini, const std::filesystem::path& label) {
            std::optional<Risultato<InsiemeIdx>> letto;
            {
                py::gil_scoped_release senza_gil;
                letto.emplace(classificatore::leggi_idx(percorso_di(immagini), percorso_di(label)));
            }
            InsiemeIdx insieme = valore_o_solleva(std::move(*letto));
            const auto numero = static_cast<py::ssize_t>(insieme.numero());
            return py::make_tuple(
                array_di(std::move(insieme.pixel), {numero, insieme.righe, insieme.colonne}),
                array_di(std::move(insieme.label), {numero}));
        },
        py::arg("immagini"), py::arg("label"),
        "Reads an IDX images file and its labels file (MNIST's format).\n\n"
        "Returns (immagini, label): a uint8 array of shape (N, rows, cols) and a uint8 array of\n"
        "shape (N,), over the reader's own memory (no copy). Raises OSError (with errno and\n"
        "filename) when a file can't be opened or read, ValueError when a file is not what its\n"
        "header says (wrong magic number, sizes that don't match, counts that differ).");

    py::class_<ConteggioEpoca>(m, "ConteggioEpoca",
                               "The right answers of an epoch out of the samples seen.")
        .def_readonly("corrette", &ConteggioEpoca::corrette, "Samples predicted right.")
        .def_readonly("totale", &ConteggioEpoca::totale, "Samples seen.")
        .def_property_readonly("perfetta", &ConteggioEpoca::perfetta,
                               "True when every sample (at least one) was predicted right.")
        .def_property_readonly(
            "percentuale",
            [](const ConteggioEpoca& c) { return percentuale_corrette(c.corrette, c.totale); },
            "corrette * 100 // totale, as the program prints it (0 when totale is 0).")
        .def("__repr__", [](const ConteggioEpoca& c) {
            return "ConteggioEpoca(corrette=" + std::to_string(c.corrette) +
                   ", totale=" + std::to_string(c.totale) + ")";
        });

    py::class_<ValutazionePy>(m, "Valutazione",
                              "A network's answers on labelled samples, without training.")
        .def_readonly("corrette", &ValutazionePy::corrette, "Samples predicted right.")
        .def_readonly("totale", &ValutazionePy::totale, "Samples seen.")
        .def_property_readonly("accuratezza", &ValutazionePy::accuratezza,
                               "corrette / totale, 0.0 when totale is 0.")
        .def_readonly("confusione", &ValutazionePy::confusione,
                      "int64 array (classi, classi): [label, predicted class] counts.")
        .def_readonly("previsioni", &ValutazionePy::previsioni,
                      "int32 array (N,): the predicted class of each sample, in order.")
        .def("__repr__", [](const ValutazionePy& v) {
            return "Valutazione(corrette=" + std::to_string(v.corrette) +
                   ", totale=" + std::to_string(v.totale) + ")";
        });

    py::class_<Rete>(m, "Rete",
                     "A network of sigmoid perceptrons, with what its training keeps from one\n"
                     "epoch to the next. One thread uses it at a time: a call made while another\n"
                     "thread's call runs waits for it (with the GIL released).")
        .def(py::init(&Rete::nuova), py::arg("ingressi"), py::arg("larghezze"), py::arg("seme"),
             "Rete(ingressi, larghezze, seme): layer 0 reads `ingressi` pixels (1 to 784),\n"
             "layer i has larghezze[i] perceptrons, the last one giving one output per class.\n"
             "Weights and biases are drawn from the library's generator seeded with `seme`\n"
             "(0 to 2**32 - 1), as the program draws them: Rete(784, larghezze_del_programma(),\n"
             "s) is the program's network when its clock reads s seconds. ValueError for a shape\n"
             "the library refuses.")
        .def_static("carica", &Rete::carica, py::arg("percorso"),
                    "Loads a network from a weight file (str or os.PathLike). OSError (errno,\n"
                    "filename) when it can't be opened or read or ends early; ValueError when it\n"
                    "holds a network that can't be walked.")
        .def_property_readonly("ingressi", &Rete::ingressi, "Pixels layer 0 reads.")
        .def_property_readonly("larghezze", &Rete::larghezze,
                               "Perceptrons per layer, as a new list; the last is the class count.")
        .def_property_readonly("classi", &Rete::classi, "Outputs of the last layer.")
        .def_property_readonly("membri_ultima_squadra", &Rete::membri_ultima_squadra,
                               "Threads that trained the last epoch together; 0 when no team ran.")
        .def("addestra", &Rete::addestra, py::arg("immagini"), py::arg("label"),
             py::arg("tasso") = LRE,
             "One epoch over the samples in order at learning rate `tasso`: each sample is\n"
             "predicted with the weights as they stand, counted, then corrected on, with the\n"
             "library's bits. Returns a ConteggioEpoca. Refused with ValueError, the network\n"
             "unchanged, for wrong arrays, a label not below `classi`, or a rate not finite.")
        .def("fase_di_addestramento", &Rete::fase, py::arg("immagini"), py::arg("label"),
             py::arg("epoche"), py::arg("tasso") = LRE,
             "Up to `epoche` epochs, stopping after the first perfect one; returns the list of\n"
             "their ConteggioEpoca. Ctrl-C (or any signal whose handler raises) takes effect at\n"
             "the next epoch boundary: KeyboardInterrupt, with the network holding every\n"
             "completed epoch and nothing of the next.")
        .def("valuta", &Rete::valuta, py::arg("immagini"), py::arg("label"),
             "The network's answers on labelled samples, without training, on as many threads\n"
             "as the process may use. Returns a Valutazione: corrette, totale, accuratezza,\n"
             "confusione (int64, (classi, classi), [label, predicted class]) and previsioni\n"
             "(int32, (N,)).")
        .def("classifica", &Rete::classifica, py::arg("immagini"),
             "Each sample's class (the largest softmax of the outputs) and output row (the last\n"
             "layer's sigmoids, before the softmax). Returns (classi, uscite): int32 (N,) and\n"
             "float64 (N, classi). A lone image is a batch of one: immagini[None].")
        .def("salva", &Rete::salva, py::arg("percorso"),
             "Writes the weight file the C++ library reads (scrivi_rete: a regular file is\n"
             "replaced whole or not at all). OSError with errno and filename on failure.")
        .def("pesi", &Rete::pesi, py::arg("layer"),
             "A copy of layer `layer`'s weights, float64 (perceptrons, inputs); negative\n"
             "indices count from the last layer. IndexError outside the network.")
        .def("bias", &Rete::bias, py::arg("layer"),
             "A copy of layer `layer`'s biases, float64 (perceptrons,).")
        .def("__repr__", [](const Rete& rete) {
            std::string testo = "Rete(ingressi=" + std::to_string(rete.ingressi()) + ", larghezze=[";
            for (size_t i = 0; i < rete.larghezze().size(); ++i)
                testo += (i ? ", " : "") + std::to_string(rete.larghezze()[i]);
            return testo + "])";
        });
}
