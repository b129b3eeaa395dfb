// Predictions on a packed network that any number of threads read at once.
#include <algorithm>
#include <span>
#include <vector>

#include "classificatore/numerica/esponenziale.h"
#include "motore/interno.h"
#include "passi/strati.h"

namespace classificatore {

namespace {

// What one thread needs to predict with a packed network that other threads read at the same
// time: every value of a sample's pass but the weights and biases, which it only reads.
struct Lettore {
    std::vector<RigaPixel> lista;
    std::vector<Valori> z, uscite, espanse;  // [layer], laid out as the engine's
    std::vector<double> uscita;
};

Lettore lettore_per(const Motore& motore) {
    Lettore lettore;
    lettore.lista.resize(motore.adesso.indici.size());
    for (const Strato& strato : motore.strati) {
        lettore.z.emplace_back(strato.larghezza, 0.0);
        lettore.uscite.emplace_back(strato.larghezza, 0.0);  // padding lanes stay +0.0
        lettore.espanse.emplace_back(strato.espanse.size(), 0.0);
    }
    lettore.uscita.resize(motore.strati.back().percettroni);
    return lettore;
}

// Samples predicted together, each layer's weights read once for all of them while they are in
// the core's cache, tile group by tile group: alone, each sample would stream the whole network
// from the shared cache, and the threads would queue there.
constexpr size_t campioni_insieme = 8;
constexpr size_t byte_per_gruppo = size_t{1} << 16;  // of the tiles read for all the samples

// Layer 0 of one sample, with no correction waiting: the kernel then only reads the weights.
void primo_leggendo(const Motore& motore, Lettore& lettore, const Ingressi& campione) {
    const Strato& primo = motore.strati[0];
    const int32_t quante = ingressi_letti(
        motore, campione, static_cast<int32_t>(lettore.lista.size()),
        [&lettore](int32_t posto, int32_t riga, double x) {
            lettore.lista[posto] = {riga, nessun_ingresso, x, nullptr};
        });
    motore.nuclei->correggi_e_avanti_pixel(const_cast<double*>(primo.pesi.data()), primo.larghezza,
                                           lettore.lista.data(), quante, primo.bias.data(),
                                           lettore.z[0].data(), motore.tasso);
    sigmoidi(lettore.z[0].data(), lettore.uscite[0].data(), static_cast<size_t>(primo.percettroni));
}

// Layer l >= 1 of every sample of the block, a group of tiles at a time: each perceptron's sum is
// espandi_e_avanti()'s, whichever tiles share its call.
void strato_leggendo(const Motore& motore, std::span<Lettore> blocco, size_t l) {
    const NucleiMotore& nuclei = *motore.nuclei;
    const Strato& strato = motore.strati[l];
    const int32_t V = nuclei.corsie, tessere = strato.larghezza / V;
    const size_t byte_tessera = static_cast<size_t>(strato.righe) * V * sizeof(double);
    const int32_t per_gruppo =
        static_cast<int32_t>(std::max<size_t>(1, byte_per_gruppo / byte_tessera));
    for (int32_t t = 0; t < tessere; t += per_gruppo) {
        const int32_t quante = std::min(per_gruppo, tessere - t);
        for (Lettore& lettore : blocco)
            nuclei.espandi_e_avanti(lettore.uscite[l - 1].data(), lettore.espanse[l - 1].data(),
                                    strato.pesi.data() + static_cast<size_t>(t) * strato.righe * V,
                                    strato.righe, quante, strato.bias.data() + t * V,
                                    lettore.z[l].data() + t * V);
    }
    for (Lettore& lettore : blocco)
        sigmoidi(lettore.z[l].data(), lettore.uscite[l].data(), static_cast<size_t>(strato.percettroni));
}

}  // namespace

void prevedi_impacchettata(const Motore& motore, const Campioni& campioni, int32_t* classi,
                           double* uscite) {
    const auto per_riga = static_cast<size_t>(motore.strati.back().percettroni);
    std::vector<Lettore> lettori(campioni_insieme, lettore_per(motore));
    for (size_t inizio = 0; inizio < campioni.numero; inizio += campioni_insieme) {
        const size_t quanti = std::min(campioni_insieme, campioni.numero - inizio);
        const std::span<Lettore> blocco(lettori.data(), quanti);
        for (size_t b = 0; b < quanti; ++b)
            primo_leggendo(motore, blocco[b], campioni.ingressi_di(inizio + b));
        for (size_t l = 1; l < motore.strati.size(); ++l) strato_leggendo(motore, blocco, l);
        for (size_t b = 0; b < quanti; ++b) {
            if (uscite)  // the row without its padding lanes
                std::copy_n(blocco[b].uscite.back().begin(), per_riga,
                            uscite + (inizio + b) * per_riga);
            classi[inizio + b] = passi::classe_della_riga(blocco[b].uscite.back().data(),
                                                          blocco[b].uscita);
        }
    }
}

}  // namespace classificatore
