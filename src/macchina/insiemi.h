// The one way the library chooses among bodies compiled once per instruction set (the engine's
// kernels, the exponential's ways): each room holds one table of its bodies by set, from the list
// CMakeLists.txt writes for the build (insiemi_della_build.h: the sets with a file in that room),
// and runs the widest one this processor runs, unless a test or a benchmark forces another on its
// thread for as long as an InsiemeForzato lives.
//
// A room's body for a set is compiled in the set's own namespace, classificatore::insieme_<set>,
// so that inline functions (the formulas of passi/formule.inc) may be used in it: each set's copy
// has a name of its own, and the linker can't give a narrower file the copy of a wider set.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "insiemi_della_build.h"
#include "macchina/istruzioni.h"

namespace classificatore {

template <class Corpo>
class InsiemeForzato;

template <class Corpo>
class Corpi {
  public:
    using Voce = std::pair<Istruzioni, const Corpo*>;
    constexpr Corpi(std::initializer_list<Voce> voci) {
        for (const Voce& voce : voci) corpi_[indice(voce.first)] = voce.second;
    }

    // Whether this build holds the set's body here and this processor runs it.
    bool disponibile(Istruzioni istruzioni) const {
        return costruito(istruzioni) && istruzioni_disponibili(istruzioni);
    }
    // Whether this build holds the set's body here, whatever this processor runs.
    bool costruito(Istruzioni istruzioni) const { return corpi_[indice(istruzioni)] != nullptr; }
    // The sets disponibile(), narrowest first.
    std::vector<Istruzioni> disponibili() const {
        std::vector<Istruzioni> insiemi;
        for (size_t i = 0; i < quante_istruzioni; ++i)
            if (disponibile(static_cast<Istruzioni>(i))) insiemi.push_back(static_cast<Istruzioni>(i));
        return insiemi;
    }
    // The set forced on this thread, or the widest available.
    Istruzioni in_uso() const { return forzato_.value_or(migliore()); }
    const Corpo& attivo() const { return *corpi_[indice(in_uso())]; }

  private:
    friend class InsiemeForzato<Corpo>;
    static constexpr size_t indice(Istruzioni istruzioni) { return static_cast<size_t>(istruzioni); }
    // A fact of the machine, found once; without disponibili()'s vector, as a room may ask for its
    // body where running out of memory must not be an error.
    Istruzioni migliore() const {
        static const Istruzioni migliore = [this] {
            Istruzioni scelto = Istruzioni::base;
            for (size_t i = 0; i < quante_istruzioni; ++i)
                if (disponibile(static_cast<Istruzioni>(i))) scelto = static_cast<Istruzioni>(i);
            return scelto;
        }();
        return migliore;
    }

    std::array<const Corpo*, quante_istruzioni> corpi_{};
    static inline thread_local std::optional<Istruzioni> forzato_;
};

// For the tests and the benchmarks: while it lives, the room of `corpi` runs the set's body on
// this thread, when it is available (riuscito()); otherwise nothing changes. The set forced
// before comes back when it goes, however the scope ends.
template <class Corpo>
class InsiemeForzato {
  public:
    InsiemeForzato(const Corpi<Corpo>& corpi, Istruzioni istruzioni)
        : prima_(Corpi<Corpo>::forzato_), riuscito_(corpi.disponibile(istruzioni)) {
        if (riuscito_) Corpi<Corpo>::forzato_ = istruzioni;
    }
    ~InsiemeForzato() { Corpi<Corpo>::forzato_ = prima_; }
    InsiemeForzato(const InsiemeForzato&) = delete;
    InsiemeForzato& operator=(const InsiemeForzato&) = delete;

    bool riuscito() const { return riuscito_; }

  private:
    std::optional<Istruzioni> prima_;
    bool riuscito_;
};

}  // namespace classificatore

// The table of a room: CLASSIFICATORE_CORPI(nuclei, NucleiMotore, nuclei_per_insieme) declares
// classificatore::insieme_<set>::nuclei for every set with a body in the room and defines the
// table `nuclei_per_insieme` over them. At namespace scope in namespace classificatore.
#define CLASSIFICATORE_DICHIARA_CORPO(insieme, nome, Corpo) \
    namespace insieme_##insieme {                           \
    extern const Corpo nome;                                \
    }
#define CLASSIFICATORE_VOCE_CORPO(insieme, nome, Corpo) \
    Corpi<Corpo>::Voce{Istruzioni::insieme, &insieme_##insieme::nome},
#define CLASSIFICATORE_CORPI(nome, Corpo, tabella)                                        \
    CLASSIFICATORE_INSIEMI_##nome(CLASSIFICATORE_DICHIARA_CORPO, nome, Corpo)             \
    constinit const Corpi<Corpo> tabella{                                                 \
        CLASSIFICATORE_INSIEMI_##nome(CLASSIFICATORE_VOCE_CORPO, nome, Corpo)}
