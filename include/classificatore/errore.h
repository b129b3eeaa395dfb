// Errors as values: what the library's quiet functions return instead of printing or ending the
// process, so that the caller can print them, recover, or try again.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace classificatore {

struct Errore {
    std::string cosa;      // what failed, in the program's words: "Errore nella lettura del file"
    std::string percorso;  // the file it concerns; empty when none
    int codice = 0;        // the system's errno, 0 when the failure is the library's own finding
    std::string motivo;    // the system's description of codice, or the library's own reason

    // "cosa PERCORSO: motivo", the parts that are empty left out.
    std::string messaggio() const {
        std::string testo = cosa;
        if (!percorso.empty()) testo += " " + percorso;
        if (!motivo.empty()) testo += ": " + motivo;
        return testo;
    }
};

// A value, or the error that kept it from being made.
template <class T>
class Risultato {
  public:
    Risultato(T valore) : contenuto_(std::move(valore)) {}
    Risultato(Errore errore) : contenuto_(std::move(errore)) {}

    bool riuscito() const { return contenuto_.index() == 0; }
    explicit operator bool() const { return riuscito(); }

    // Only when riuscito().
    T& operator*() { return std::get<0>(contenuto_); }
    const T& operator*() const { return std::get<0>(contenuto_); }
    T* operator->() { return &std::get<0>(contenuto_); }
    const T* operator->() const { return &std::get<0>(contenuto_); }

    // Only when !riuscito().
    const Errore& errore() const { return std::get<1>(contenuto_); }

  private:
    std::variant<T, Errore> contenuto_;
};

// A failure of a function that returns nothing else: nothing when it succeeded.
using Fallimento = std::optional<Errore>;

}  // namespace classificatore
