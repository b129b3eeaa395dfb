/*
 * Carries Python calls to the library's network and back. A typical call checks its arguments
 * first, then works on rete_ inside uso_, which keeps calls on one network apart, and only
 * afterwards turns the result into Python objects or an exception. Networks read from a file or
 * from bytes pass through utilizzabile, whose shape check the other methods rely on. Training
 * state lives in stato_ between epochs, and cambiata_ records that weights or biases were set by
 * hand since the last one.
 */
#include "rete.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <optional>
#include <string>
#include <utility>

#include "array.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/network/forma.h"
#include "classificatore/weights/file_pesi.h"
#include "errori.h"

namespace classificatore::python {

// The input count and widths are kept apart from rete_ so that arguments can be checked before
// uso_ is taken. The setters below change values, not sizes, so the copies stay true.
Rete::Rete(ReteNeurale rete) : rete_(std::move(rete)) {
    ingressi_ = ingressi_della_rete(rete_);
    for (const Layer& layer : rete_.layers) larghezze_.push_back(layer.numero_percettroni());
}

std::unique_ptr<Rete> Rete::nuova(int32_t ingressi, const std::vector<int32_t>& larghezze,
                                  std::optional<py::int_> seme) {
    uint32_t scelto = 0;
    if (seme) {
        // Compared as Python integers, which have no upper limit: 2**32 gets this message instead
        // of failing in the cast below.
        if (*seme < py::int_(0) || *seme > py::int_(UINT32_MAX))
            throw py::value_error("seme: " + std::string(py::str(*seme)) + ", serve da 0 a 2**32 - 1");
        scelto = seme->cast<uint32_t>();
    } else {
        // Four bytes, because the memcpy reads sizeof scelto of them.
        const std::string casuali = py::bytes(py::module_::import("os").attr("urandom")(4));
        std::memcpy(&scelto, casuali.data(), sizeof scelto);
    }
    auto rete = std::make_unique<Rete>(valore_o_solleva(crea_rete(ingressi, larghezze, scelto)));
    // A drawn seed is kept too, so the same network can be made again from it.
    rete->seme_ = scelto;
    return rete;
}

std::unique_ptr<Rete> Rete::utilizzabile(ReteNeurale rete, const std::string& nome) {
    // Every method walks the network, and every accessor reads each layer whole: what is not of
    // the library's shape (the shape Rete() makes, so every file salva() writes) is refused
    // here, once.
    if (auto difetto = difetto_di_forma(rete, ingressi_della_rete(rete))) {
        const Errore errore{"Rete neurale non utilizzabile", nome, 0, *difetto};
        // An empty name means the network came from bytes, so the message names the argument
        // instead of a file.
        if (nome.empty()) throw py::value_error("byte: " + errore.messaggio());
        solleva(errore);
    }
    return std::make_unique<Rete>(std::move(rete));
}

std::unique_ptr<Rete> Rete::carica(const std::filesystem::path& percorso) {
    const std::string nome = percorso.string();
    std::optional<Risultato<ReteNeurale>> letta;
    {
        py::gil_scoped_release senza_gil;
        letta.emplace(leggi_rete(nome));
    }
    return utilizzabile(valore_o_solleva(std::move(*letta)), nome);
}

py::bytes Rete::byte() {
    std::vector<unsigned char> byte;
    // The lambda fills a C++ vector only; the Python bytes object is made after the network is let
    // go.
    uso_.usa([&] { byte = codifica_rete(rete_); });
    return {reinterpret_cast<const char*>(byte.data()), byte.size()};
}

namespace {

// The bytes of a contiguous buffer, held for as long as it lives.
class Vista {
  public:
    explicit Vista(py::handle oggetto) {
        // A view with gaps, such as memoryview(b)[::2], is refused here. When the constructor
        // throws, the destructor does not run, so a buffer that was never obtained is not
        // released.
        if (PyObject_GetBuffer(oggetto.ptr(), &vista_, PyBUF_C_CONTIGUOUS) != 0) {
            PyErr_Clear();
            throw py::type_error("byte: serve un oggetto bytes (o un buffer contiguo), non " +
                                 std::string(py::str(py::type::of(oggetto).attr("__name__"))));
        }
    }
    ~Vista() { PyBuffer_Release(&vista_); }
    // A copy would release the same Py_buffer a second time.
    Vista(const Vista&) = delete;
    Vista& operator=(const Vista&) = delete;
    std::span<const unsigned char> byte() const {
        return {static_cast<const unsigned char*>(vista_.buf), static_cast<size_t>(vista_.len)};
    }

  private:
    Py_buffer vista_{};
};

}  // namespace

std::unique_ptr<Rete> Rete::dai_byte(py::handle oggetto) {
    std::optional<Risultato<ReteNeurale>> letta;
    {
        // This scope ends the view after the inner block has taken the GIL back, which
        // PyBuffer_Release needs.
        const Vista vista(oggetto);
        if (py::isinstance<py::bytes>(oggetto)) {  // immutable: read with the GIL released
            py::gil_scoped_release senza_gil;
            letta.emplace(decodifica_rete(vista.byte()));
        } else {
            // A bytearray can be changed by other Python threads, so the GIL is kept while it is
            // decoded.
            letta.emplace(decodifica_rete(vista.byte()));
        }
    }
    if (!*letta) throw py::value_error("byte: " + letta->errore().messaggio());
    return utilizzabile(std::move(**letta), "");
}

py::tuple Rete::stato() {
    py::bytes contenuto = byte();
    // What stato_ holds is not included: an unpickled network starts without it.
    return py::make_tuple(contenuto, seme_ ? py::object(py::int_(*seme_)) : py::none());
}

std::unique_ptr<Rete> Rete::da_stato(const py::tuple& stato) {
    if (stato.size() != 2) throw py::value_error("stato: serve (byte, seme)");
    auto rete = dai_byte(stato[0]);
    if (!stato[1].is_none()) rete->seme_ = stato[1].cast<uint32_t>();
    return rete;
}

namespace {

// The library's cap on threads from Python's `fili`: 0 for None, else an integer of 1 or more
// (bool, float and text refused), a cap beyond the int32 range being no cap at all.
int32_t fili_di(py::handle fili) {
    if (fili.is_none()) return 0;
    // bool is a subclass of int, so True would otherwise pass as 1. PyIndex_Check lets NumPy
    // integers through and stops 2.0 and "2".
    if (py::isinstance<py::bool_>(fili) || !PyIndex_Check(fili.ptr()))
        throw py::value_error("fili: serve None o un intero da 1 in su, non " +
                              std::string(py::str(py::type::of(fili).attr("__name__"))));
    const py::int_ valore = py::reinterpret_steal<py::int_>(PyNumber_Index(fili.ptr()));
    if (!valore) throw py::error_already_set();
    if (valore < py::int_(1))
        throw py::value_error("fili: " + std::string(py::str(py::handle(valore))) +
                              ", serve almeno 1");
    return valore > py::int_(INT32_MAX) ? INT32_MAX : valore.cast<int32_t>();
}

}  // namespace

ConteggioEpoca Rete::addestra(py::handle immagini, py::handle label, double tasso,
                              py::handle fili) {
    // Checks come before uso_: a refused argument leaves the network untouched, and an __index__
    // written in Python runs while this call does not hold it.
    const int32_t massimo = fili_di(fili);
    Campionario dati = campionario(immagini, label, ingressi_, classi());
    std::optional<Risultato<ConteggioEpoca>> conteggio;
    uso_.usa([&] {
        stato_.imposta_fili(massimo);
        prima_di_un_epoca();
        conteggio.emplace(epoca_di_addestramento(rete_, dati.campioni, tasso, stato_));
    });
    return valore_o_solleva(std::move(*conteggio));
}

std::vector<ConteggioEpoca> Rete::fase(py::handle immagini, py::handle label, int32_t epoche,
                                       double tasso, py::handle fili) {
    if (epoche < 0) throw py::value_error("epoche: " + std::to_string(epoche) + " < 0");
    const int32_t massimo = fili_di(fili);
    Campionario dati = campionario(immagini, label, ingressi_, classi());
    std::vector<ConteggioEpoca> conteggi;
    // At most 65536 places are reserved, so a huge `epoche` meant to end at a perfect epoch does
    // not claim memory up front; past that the vector grows by itself.
    conteggi.reserve(static_cast<size_t>(std::min(epoche, 1 << 16)));
    std::optional<Errore> errore;
    bool segnale = false;
    {
        // Held across all the epochs, so no other call can come between two of them. Errors are
        // only noted inside this scope and raised after it, when the network is free again.
        UsoEsclusivo::Uso uso(uso_);
        stato_.imposta_fili(massimo);
        while (static_cast<int32_t>(conteggi.size()) < epoche) {
            std::optional<Risultato<ConteggioEpoca>> conteggio;
            {
                py::gil_scoped_release senza_gil;
                prima_di_un_epoca();
                conteggio.emplace(epoca_di_addestramento(rete_, dati.campioni, tasso, stato_));
                if (*conteggio) conteggi.push_back(**conteggio);
            }
            if (!*conteggio) {
                errore = conteggio->errore();
                break;
            }
            // A perfect epoch ends the phase before signals are looked at.
            if (conteggi.back().perfetta()) break;
            // Runs pending signal handlers with the GIL held. A nonzero result leaves the
            // handler's exception set in Python, and error_already_set picks it up below.
            if (PyErr_CheckSignals() != 0) {
                segnale = true;
                break;
            }
        }
    }
    if (errore) solleva(*errore);
    if (segnale) throw py::error_already_set();
    return conteggi;
}

ValutazionePy Rete::valuta(py::handle immagini, py::handle label, py::handle fili) {
    const int32_t massimo = fili_di(fili);
    Campionario dati = campionario(immagini, label, ingressi_, classi());
    std::optional<Risultato<Valutazione>> esito;
    uso_.usa([&] { esito.emplace(classificatore::valuta(rete_, dati.campioni, massimo)); });
    Valutazione valutazione = valore_o_solleva(std::move(*esito));
    const auto classi_py = static_cast<py::ssize_t>(valutazione.classi);
    // Taken before the move below, which leaves the vector without its elements.
    const auto numero = static_cast<py::ssize_t>(valutazione.previsioni.size());
    return ValutazionePy{
        valutazione.corrette, valutazione.totale,
        array_di(std::move(valutazione.confusione), {classi_py, classi_py}),
        array_di(std::move(valutazione.previsioni), {numero})};
}

py::tuple Rete::classifica(py::handle immagini, py::handle fili) {
    const int32_t massimo = fili_di(fili);
    Campionario dati = campionario(immagini, std::nullopt, ingressi_, classi());
    std::optional<Risultato<Classificazioni>> esito;
    uso_.usa([&] { esito.emplace(classificatore::classifica(rete_, dati.campioni, massimo)); });
    Classificazioni risposte = valore_o_solleva(std::move(*esito));
    const auto numero = static_cast<py::ssize_t>(risposte.previsioni.size());
    return py::make_tuple(array_di(std::move(risposte.previsioni), {numero}),
                          array_di(std::move(risposte.uscite),
                                   {numero, static_cast<py::ssize_t>(risposte.classi)}));
}

void Rete::salva(const std::filesystem::path& percorso) {
    const std::string nome = percorso.string();
    Fallimento fallimento;
    uso_.usa([&] { fallimento = scrivi_rete(nome, rete_); });
    if (fallimento) solleva(*fallimento);
}

py::array_t<double> Rete::pesi(int32_t l) {
    const size_t indice = layer(l);
    const auto percettroni = static_cast<size_t>(larghezze_[indice]);
    // Layer 0 reads the inputs, the others the outputs of the layer before: with 784 inputs and
    // widths 256 and 230, layer 1 is 230 by 256.
    const auto letti = static_cast<size_t>(indice == 0 ? ingressi_ : larghezze_[indice - 1]);
    std::vector<double> valori(percettroni * letti);
    uso_.usa([&] {
        for (size_t k = 0; k < percettroni; ++k) {
            const std::vector<double>& riga = rete_.layers[indice].percettroni[k].pesi;
            // Perceptron k fills the row starting at k * letti, so with 784 inputs perceptron 2
            // starts at 1568.
            std::copy_n(riga.begin(), std::min(riga.size(), letti),
                        valori.begin() + static_cast<std::ptrdiff_t>(k * letti));
        }
    });
    return array_di(std::move(valori), {static_cast<py::ssize_t>(percettroni),
                                        static_cast<py::ssize_t>(letti)});
}

py::array_t<double> Rete::bias(int32_t l) {
    const size_t indice = layer(l);
    std::vector<double> valori(static_cast<size_t>(larghezze_[indice]));
    uso_.usa([&] {
        for (size_t k = 0; k < valori.size(); ++k)
            valori[k] = rete_.layers[indice].percettroni[k].bias;
    });
    const auto n = static_cast<py::ssize_t>(valori.size());
    return array_di(std::move(valori), {n});
}

void Rete::imposta_pesi(int32_t l, py::handle pesi) {
    const size_t indice = layer(l);
    const auto percettroni = static_cast<size_t>(larghezze_[indice]);
    const auto letti = static_cast<size_t>(indice == 0 ? ingressi_ : larghezze_[indice - 1]);
    // Throws before uso_ is taken if shape or values are wrong. The copy below relies on exactly
    // percettroni * letti values.
    const std::vector<double> valori = reali_di(
        pesi, "pesi", {static_cast<py::ssize_t>(percettroni), static_cast<py::ssize_t>(letti)});
    uso_.usa([&] {
        for (size_t k = 0; k < percettroni; ++k) {
            const auto inizio = valori.begin() + static_cast<std::ptrdiff_t>(k * letti);
            std::copy(inizio, inizio + static_cast<std::ptrdiff_t>(letti),
                      rete_.layers[indice].percettroni[k].pesi.begin());
        }
        // Set in the same turn as the weights, so an epoch sees both changes or neither.
        cambiata_ = true;
    });
}

void Rete::imposta_bias(int32_t l, py::handle bias) {
    const size_t indice = layer(l);
    const std::vector<double> valori = reali_di(bias, "bias", {larghezze_[indice]});
    uso_.usa([&] {
        for (size_t k = 0; k < valori.size(); ++k) rete_.layers[indice].percettroni[k].bias = valori[k];
        cambiata_ = true;
    });
}

void Rete::prima_di_un_epoca() {
    // Runs inside uso_, right before an epoch. After addestra, imposta_bias, addestra, the second
    // epoch is not announced as unchanged; a third one straight after it is.
    if (!cambiata_) stato_.rete_invariata();
    cambiata_ = false;
}

int32_t Rete::membri_ultima_squadra() {
    int32_t membri = 0;
    uso_.usa([&] { membri = stato_.membri_ultima_squadra(); });
    return membri;
}

size_t Rete::layer(int32_t l) const {
    const auto numero = static_cast<int32_t>(larghezze_.size());
    if (l < -numero || l >= numero)
        throw py::index_error("layer " + std::to_string(l) + ": la rete ha " +
                              std::to_string(numero) + " layer");
    // With 10 layers, -1 becomes 9 and -10 becomes 0, while -11 and 10 have already raised
    // IndexError.
    return static_cast<size_t>(l < 0 ? l + numero : l);
}

}  // namespace classificatore::python
