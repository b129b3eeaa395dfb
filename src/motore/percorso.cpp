#include "motore/percorso.h"

#include <optional>

namespace classificatore {

namespace {

bool disponibile(Percorso percorso) {
    switch (percorso) {
        case Percorso::base:
            return true;
        case Percorso::avx2:
#if CLASSIFICATORE_CON_AVX2
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case Percorso::avx512:
#if CLASSIFICATORE_CON_AVX512
            return __builtin_cpu_supports("avx512f");
#else
            return false;
#endif
    }
    return false;
}

// Without percorsi_disponibili()'s vector: the engine asks for its kernels while it packs the
// network, where running out of memory must only make it give the epoch to the plain functions.
Percorso migliore() {
    for (Percorso percorso : {Percorso::avx512, Percorso::avx2})
        if (disponibile(percorso)) return percorso;
    return Percorso::base;
}

// The path the tests force on this thread.
thread_local std::optional<Percorso> forzato;

}  // namespace

std::vector<Percorso> percorsi_disponibili() {
    std::vector<Percorso> percorsi;
    for (Percorso percorso : {Percorso::base, Percorso::avx2, Percorso::avx512})
        if (disponibile(percorso)) percorsi.push_back(percorso);
    return percorsi;
}

bool forza_percorso(Percorso percorso) {
    if (!disponibile(percorso)) return false;
    forzato = percorso;
    return true;
}

void percorso_automatico() { forzato.reset(); }

Percorso percorso_attivo() {
    static const Percorso automatico = migliore();
    return forzato.value_or(automatico);
}

const char* nome_percorso(Percorso percorso) {
    switch (percorso) {
        case Percorso::base:
            return "base";
        case Percorso::avx2:
            return "avx2";
        case Percorso::avx512:
            return "avx512";
    }
    return "?";
}

const NucleiMotore& nuclei_attivi() {
    switch (percorso_attivo()) {
        case Percorso::base:
            break;
#if CLASSIFICATORE_CON_AVX2
        case Percorso::avx2:
            return nuclei_avx2();
#endif
#if CLASSIFICATORE_CON_AVX512
        case Percorso::avx512:
            return nuclei_avx512();
#endif
        default:
            break;
    }
    return nuclei_base();
}

}  // namespace classificatore
