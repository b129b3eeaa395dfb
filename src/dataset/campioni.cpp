/*
 * Describes samples that stay in the caller's memory as pointers, strides and a count, so nothing
 * is copied and that memory must outlive the view. Images with their labels inside and separate
 * flat arrays end in the same form; the arrays' sizes are checked first, and doubles must also be
 * finite.
 */
#include "classificatore/dataset/campioni.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "errori/errori.h"

namespace classificatore {

// Out-of-range requests shrink instead of failing: with 10 samples, parte(8, 5) holds the last 2
// and parte(12, 5) none. Clamping da first keeps the unsigned numero - da from wrapping.
Campioni Campioni::parte(size_t da, size_t quanti) const {
    Campioni vista = *this;
    da = std::min(da, numero);
    vista.numero = std::min(quanti, numero - da);
    // Returning here avoids moving pointers that an empty view may hold as null.
    if (vista.numero == 0) return vista;
    if (pixel) vista.pixel = pixel + da * passo_pixel;
    if (valori) vista.valori = valori + da * passo_valori;
    vista.label = label + da * passo_label;
    return vista;
}

Campioni campioni_di(std::span<const Immagine> immagini) {
    Campioni campioni;
    campioni.ingressi = static_cast<int32_t>(sizeof(Immagine::pixel));
    // Pixels and label lie in the same Immagine, so the next sample's are a whole struct further
    // on.
    campioni.passo_pixel = campioni.passo_label = sizeof(Immagine);
    campioni.numero = immagini.size();
    if (!immagini.empty()) {
        campioni.pixel = immagini.front().pixel;
        campioni.label = &immagini.front().label;
    }
    return campioni;
}

Campioni campioni_di(const Dataset& dataset) { return campioni_di(std::span(dataset.immagini)); }

namespace {

// The view over `quanti` inputs in all, ingressi a sample, or the reason why they don't make
// label.size() samples.
Fallimento difetto_delle_misure(size_t quanti, size_t label, int32_t ingressi, const char* cosa) {
    if (ingressi < 1) return errori::rifiuto(errori::campioni_non_validi, "i campioni non hanno pixel");
    const auto per_campione = static_cast<size_t>(ingressi);
    // Dividing avoids a product that could overflow. With 784 inputs, 1570 values give quotient 2
    // but remainder 2, so 2 labels are still refused.
    if (quanti / per_campione != label || quanti % per_campione != 0)
        return errori::rifiuto(errori::campioni_non_validi,
                      std::to_string(quanti) + " " + cosa + " non fanno " + std::to_string(label) +
                          " campioni di " + std::to_string(ingressi));
    return std::nullopt;
}

// A value as printf's %g writes it: nan, inf, -inf.
std::string testo_di(double valore) {
    char testo[32];
    std::snprintf(testo, sizeof testo, "%g", valore);
    return testo;
}

}  // namespace

Risultato<Campioni> campioni_da(std::span<const uint8_t> pixel, std::span<const uint8_t> label,
                                int32_t ingressi) {
    if (auto difetto = difetto_delle_misure(pixel.size(), label.size(), ingressi, "pixel"))
        return *difetto;
    Campioni campioni;
    campioni.pixel = pixel.data();
    campioni.passo_pixel = static_cast<size_t>(ingressi);
    campioni.label = label.data();
    campioni.passo_label = 1;
    campioni.numero = label.size();
    campioni.ingressi = ingressi;
    return campioni;
}

Risultato<Campioni> campioni_da(std::span<const double> valori, std::span<const uint8_t> label,
                                int32_t ingressi) {
    if (auto difetto = difetto_delle_misure(valori.size(), label.size(), ingressi, "valori"))
        return *difetto;
    const auto per_campione = static_cast<size_t>(ingressi);
    // The flat index gives both places in the message: with 784 inputs, i = 1600 is input 32 of
    // sample 2.
    for (size_t i = 0; i < valori.size(); ++i)
        if (!std::isfinite(valori[i]))
            return errori::rifiuto(errori::campioni_non_validi,
                          "l'ingresso " + std::to_string(i % per_campione) + " del campione " +
                              std::to_string(i / per_campione) + " è " + testo_di(valori[i]) +
                              ", servono valori finiti");
    Campioni campioni;
    campioni.valori = valori.data();
    campioni.passo_valori = per_campione;
    campioni.label = label.data();
    campioni.passo_label = 1;
    campioni.numero = label.size();
    campioni.ingressi = ingressi;
    return campioni;
}

}  // namespace classificatore
