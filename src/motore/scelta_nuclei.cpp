#include "motore/scelta_nuclei.h"

#include <optional>

namespace classificatore {

namespace {

// The sets with kernels, narrowest first. Adding one: its nuclei_<set>.cpp and an entry here.
// aarch64 has the base kernels alone: 2 lanes of GCC's vectors, which are NEON's there.
constexpr Istruzioni con_nuclei[] = {Istruzioni::base, Istruzioni::avx2, Istruzioni::avx512};

const NucleiMotore& nuclei_di(Istruzioni istruzioni) {
    switch (istruzioni) {
#if CLASSIFICATORE_CON_AVX2
        case Istruzioni::avx2:
            return nuclei_avx2();
#endif
#if CLASSIFICATORE_CON_AVX512
        case Istruzioni::avx512:
            return nuclei_avx512();
#endif
        default:
            return nuclei_base();
    }
}

bool ha_nuclei(Istruzioni istruzioni) {
    for (Istruzioni con : con_nuclei)
        if (con == istruzioni) return istruzioni_disponibili(istruzioni);
    return false;
}

// Without istruzioni_dei_nuclei()'s vector: the engine asks for its kernels while it packs the
// network, where running out of memory must only make it give the epoch to the plain functions.
Istruzioni migliori() {
    Istruzioni migliori = Istruzioni::base;
    for (Istruzioni istruzioni : con_nuclei)
        if (istruzioni_disponibili(istruzioni)) migliori = istruzioni;
    return migliori;
}

// The kernels the tests force on this thread.
thread_local std::optional<Istruzioni> forzate;

}  // namespace

std::vector<Istruzioni> istruzioni_dei_nuclei() {
    std::vector<Istruzioni> disponibili;
    for (Istruzioni istruzioni : con_nuclei)
        if (istruzioni_disponibili(istruzioni)) disponibili.push_back(istruzioni);
    return disponibili;
}

bool forza_nuclei(Istruzioni istruzioni) {
    if (!ha_nuclei(istruzioni)) return false;
    forzate = istruzioni;
    return true;
}

void nuclei_automatici() { forzate.reset(); }

Istruzioni nuclei_in_uso() {
    static const Istruzioni automatiche = migliori();  // a fact of the machine, set once
    return forzate.value_or(automatiche);
}

const NucleiMotore& nuclei_attivi() { return nuclei_di(nuclei_in_uso()); }

}  // namespace classificatore
