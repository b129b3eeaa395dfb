// The layer-0 corrections that wait: each for the next sample that lights the row's pixel, at
// most turni samples, so that it is made in the same pass as that sample's reading.
#include <utility>
#include <vector>

#include "motore/interno.h"

namespace classificatore {

namespace {

// The correction of an earlier sample that a pixel row still waits for, as the kernels take it.
RigaPixel in_sospeso(const Motore& motore, int32_t riga, double da_leggere) {
    const int32_t turno = motore.turno_in_sospeso[riga];
    if (turno < 0) return {riga, nessun_ingresso, da_leggere, nullptr};
    return {riga, motore.ingresso_in_sospeso[riga], da_leggere,
            motore.delta_del_turno[turno].data()};
}

// Applies, without reading them, the waiting corrections of the rows riga(0) to riga(n - 1)
// that scegli(riga) picks.
template <typename Riga, typename Scelta>
void applica_in_sospeso(Motore& motore, int32_t n, Riga riga_numero, Scelta scegli) {
    int32_t quante = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t riga = riga_numero(i);
        if (motore.turno_in_sospeso[riga] < 0 || !scegli(riga)) continue;
        motore.lista[quante++] = in_sospeso(motore, riga, nessun_ingresso);
        motore.turno_in_sospeso[riga] = -1;
    }
    Strato& primo = motore.strati[0];
    motore.nuclei->correggi_pixel(primo.pesi.data(), primo.larghezza, motore.lista.data(), quante,
                                  motore.tasso);
}

}  // namespace

// The inputs of this sample that layer 0 reads.
void raccogli_pixel(Motore& motore, const Ingressi& campione) {
    Pixel& pixel = motore.adesso;
    const auto metti = [&pixel](int32_t posto, int32_t riga, double x) {
        pixel.indici[posto] = riga;
        pixel.valori[posto] = x;
    };
    const auto n = static_cast<int32_t>(pixel.indici.size());
    pixel.quanti = ingressi_letti(motore, campione, n, metti);
}

// The rows this sample reads, ascending, each with the correction it still waits for.
int32_t righe_da_leggere(Motore& motore) {
    const Pixel& adesso = motore.adesso;
    for (int32_t p = 0; p < adesso.quanti; ++p) {
        const int32_t riga = adesso.indici[p];
        motore.lista[p] = in_sospeso(motore, riga, adesso.valori[p]);
        motore.turno_in_sospeso[riga] = -1;
    }
    return adesso.quanti;
}

// Before this sample's slot is reused: the corrections of the sample turni before it that still
// wait, for the rows this sample does not read (its own pass corrects the others). Only the rows
// that sample lit can wait for it, so only those are looked at.
void scadenza(Motore& motore, const Ingressi& campione) {
    const std::vector<int32_t>& accese = motore.righe_del_turno[motore.turno];
    const auto accesa = [&accese](int32_t i) { return accese[i]; };
    const auto scade = [&motore, &campione](int32_t riga) {
        return motore.turno_in_sospeso[riga] == motore.turno &&
               !si_legge(motore, campione, riga);
    };
    applica_in_sospeso(motore, static_cast<int32_t>(accese.size()), accesa, scade);
}

// After this sample's back-propagation: its layer-0 correction waits for the rows it read. Its
// deltas trade places with the slot's old ones, which the next back-propagation overwrites.
void metti_in_sospeso(Motore& motore) {
    std::swap(motore.strati[0].delta, motore.delta_del_turno[motore.turno]);
    const Pixel& adesso = motore.adesso;
    motore.righe_del_turno[motore.turno].assign(adesso.indici.begin(),
                                                adesso.indici.begin() + adesso.quanti);
    for (int32_t p = 0; p < adesso.quanti; ++p) {
        motore.turno_in_sospeso[adesso.indici[p]] = static_cast<int8_t>(motore.turno);
        motore.ingresso_in_sospeso[adesso.indici[p]] = adesso.valori[p];
    }
    motore.turno = (motore.turno + 1) % turni;
}

// Applies every layer-0 correction that still waits, at the end of the epoch or before the values
// are measured again.
void completa_correzione(Motore& motore) {
    applica_in_sospeso(
        motore, static_cast<int32_t>(motore.turno_in_sospeso.size()),
        [](int32_t i) { return i; }, [](int32_t) { return true; });
}

}  // namespace classificatore
