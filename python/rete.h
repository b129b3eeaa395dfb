// The Python module's network: the library's network with what its training keeps from epoch to
// epoch, its arguments checked with the GIL held before anything is trained (a refused call
// leaves the network as it was), the library's work done with the GIL released (other Python
// threads run; the arrays stay alive meanwhile because the call holds them), by one call at a
// time (uso.h).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "classificatore/network/rete.h"
#include "classificatore/training/addestramento.h"
#include "uso.h"

namespace classificatore::python {

namespace py = pybind11;

// An evaluation as Python sees it: its counts, and its tables as arrays.
struct ValutazionePy {
    int64_t corrette = 0, totale = 0;
    py::array_t<int64_t> confusione;
    py::array_t<int32_t> previsioni;
    double accuratezza() const { return totale == 0 ? 0.0 : static_cast<double>(corrette) / totale; }
};

class Rete {
  public:
    // A network of the library's shape (difetto_di_forma(rete, ingressi) finds nothing).
    explicit Rete(ReteNeurale rete);

    // Without a seed, one drawn from os.urandom: networks made in the same second differ.
    static std::unique_ptr<Rete> nuova(int32_t ingressi, const std::vector<int32_t>& larghezze,
                                       std::optional<py::int_> seme);
    static std::unique_ptr<Rete> carica(const std::filesystem::path& percorso);

    // The network in memory: the weight file's bytes (what salva writes), and the network of
    // such bytes (any contiguous buffer) with the loader's checks; ValueError naming `byte`, in
    // the loader's words, for bytes that are not a network of the library's shape.
    py::bytes byte();
    static std::unique_ptr<Rete> dai_byte(py::handle byte);

    // What pickle keeps, (byte, seme), and the network it makes again.
    py::tuple stato();
    static std::unique_ptr<Rete> da_stato(const py::tuple& stato);

    // The seed Rete() drew the weights from, kept whatever is trained or set afterwards (and
    // through pickle); nothing for a network loaded from a file or bytes.
    std::optional<uint32_t> seme() const { return seme_; }

    int32_t ingressi() const { return ingressi_; }
    const std::vector<int32_t>& larghezze() const { return larghezze_; }
    int32_t classi() const { return larghezze_.back(); }

    // `fili`: None (every CPU the process may use) or at most that many threads, 1 or more
    // (ValueError naming `fili` otherwise); the same bits whatever it is.
    ConteggioEpoca addestra(py::handle immagini, py::handle label, double tasso, py::handle fili);

    // Up to `epoche` epochs, stopping after a perfect one. The network stays this call's from
    // the first epoch to the last: another thread's call waits for the phase to end. Signals
    // are looked at with the GIL held after every epoch: Ctrl-C raises KeyboardInterrupt there,
    // with the network holding every epoch completed and nothing of the next; a handler that
    // uses the network meanwhile gets RuntimeError.
    std::vector<ConteggioEpoca> fase(py::handle immagini, py::handle label, int32_t epoche,
                                     double tasso, py::handle fili);

    ValutazionePy valuta(py::handle immagini, py::handle label, py::handle fili);

    // (classes int32 (N,), output rows float64 (N, classi)): the library's classification of
    // every sample.
    py::tuple classifica(py::handle immagini, py::handle fili);

    void salva(const std::filesystem::path& percorso);

    // Layer l's weights, a row per perceptron of as many values as the layer reads (the
    // shape's rule: every perceptron of a layer reads the same).
    py::array_t<double> pesi(int32_t l);
    py::array_t<double> bias(int32_t l);

    // Layer l's weights (perceptrons, inputs) or biases (perceptrons,) set from NumPy values
    // (array.h's reali_di: converted to float64, finite); on a refusal nothing changes.
    void imposta_pesi(int32_t l, py::handle pesi);
    void imposta_bias(int32_t l, py::handle bias);

    int32_t membri_ultima_squadra();

  private:
    // Layer l, counted from the end when negative, as Python indexes.
    size_t layer(int32_t l) const;

    // The network of what was read from `nome` (a path; empty for the bytes of dai_byte),
    // refused with ValueError when it is not of the library's shape.
    static std::unique_ptr<Rete> utilizzabile(ReteNeurale rete, const std::string& nome);

    ReteNeurale rete_;
    StatoAddestramento stato_;
    UsoEsclusivo uso_;
    int32_t ingressi_ = 0;
    std::vector<int32_t> larghezze_;  // a network's shape never changes
    std::optional<uint32_t> seme_;
};

}  // namespace classificatore::python
