/*
 * Decides after each trained sample whether a team goes on or stops, weighing elapsed ticks
 * against the engine's pace: first the total lag, then one proof after the warm-up, then stretch
 * after stretch. da_cedere() keeps its timestamps in Cessione and must see each count of samples
 * in turn, because the warm-up and the proof end on exact equality.
 */
#include "squadra/cessione.h"

#include <algorithm>

namespace classificatore::squadra {

bool da_cedere(Cessione& cessione, int64_t fatti, uint64_t ora) {
    if (cessione.prova == 0) return false;
    if (ritardo(cessione, fatti, ora) > cessione.margine) {
        cessione.fredda = fatti <= campioni_di_rodaggio + cessione.prova;
        return true;
    }
    const int64_t dopo = fatti - campioni_di_rodaggio;  // samples since the warm-up
    if (dopo <= 0) {
        if (dopo == 0) cessione.fine_rodaggio = ora;
        return false;
    }
    const double ritmo = cessione.ritmo;
    if (dopo <= cessione.prova) {
        if (dopo < cessione.prova) return false;
        cessione.inizio_tratto = ora;
        return static_cast<double>(ora - cessione.fine_rodaggio) >
               ritmo * static_cast<double>(cessione.prova) * quota_di_prova;
    }
    // Tested at each sample, so a slow stretch stops the team before its end, once it has used
    // 1500 samples' worth of engine ticks.
    if (static_cast<double>(ora - cessione.inizio_tratto) >
        ritmo * static_cast<double>(campioni_per_controllo) * quota_del_tratto)
        return true;
    // Restarted only after the test above, so a stretch's last sample still counts against it.
    if ((dopo - cessione.prova) % campioni_per_controllo == 0) cessione.inizio_tratto = ora;
    return false;
}

double margine_della_chiamata(int64_t campioni) {
    return std::max(static_cast<double>(campioni_di_margine), static_cast<double>(campioni) / 16);
}

double ritardo(const Cessione& cessione, int64_t fatti, uint64_t ora) {
    return static_cast<double>(ora - cessione.inizio) / cessione.ritmo - static_cast<double>(fatti);
}

double ritmo_dopo_il_rodaggio(const Cessione& cessione, int64_t fatti, uint64_t ora) {
    const int64_t dopo = fatti - campioni_di_rodaggio;
    if (dopo < cessione.prova || dopo <= 0 || cessione.fine_rodaggio == 0) return 0.0;
    return static_cast<double>(ora - cessione.fine_rodaggio) / static_cast<double>(dopo);
}

}  // namespace classificatore::squadra
