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

    static std::unique_ptr<Rete> nuova(int32_t ingressi, const std::vector<int32_t>& larghezze,
                                       uint32_t seme);
    static std::unique_ptr<Rete> carica(const std::filesystem::path& percorso);

    int32_t ingressi() const { return ingressi_; }
    const std::vector<int32_t>& larghezze() const { return larghezze_; }
    int32_t classi() const { return larghezze_.back(); }

    ConteggioEpoca addestra(py::handle immagini, py::handle label, double tasso);

    // Up to `epoche` epochs, stopping after a perfect one. The network stays this call's from
    // the first epoch to the last: another thread's call waits for the phase to end. Signals
    // are looked at with the GIL held after every epoch: Ctrl-C raises KeyboardInterrupt there,
    // with the network holding every epoch completed and nothing of the next; a handler that
    // uses the network meanwhile gets RuntimeError.
    std::vector<ConteggioEpoca> fase(py::handle immagini, py::handle label, int32_t epoche,
                                     double tasso);

    ValutazionePy valuta(py::handle immagini, py::handle label);

    // (classes int32 (N,), output rows float64 (N, classi)): the library's classification of
    // every sample.
    py::tuple classifica(py::handle immagini);

    void salva(const std::filesystem::path& percorso);

    // Layer l's weights, a row per perceptron of as many values as the layer reads (the
    // shape's rule: every perceptron of a layer reads the same).
    py::array_t<double> pesi(int32_t l);
    py::array_t<double> bias(int32_t l);

    int32_t membri_ultima_squadra();

  private:
    // Layer l, counted from the end when negative, as Python indexes.
    size_t layer(int32_t l) const;

    ReteNeurale rete_;
    StatoAddestramento stato_;
    UsoEsclusivo uso_;
    int32_t ingressi_ = 0;
    std::vector<int32_t> larghezze_;  // a network's shape never changes
};

}  // namespace classificatore::python
