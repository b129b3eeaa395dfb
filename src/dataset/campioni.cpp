#include "classificatore/dataset/campioni.h"

#include <algorithm>

#include "errori/errori.h"

namespace classificatore {

Campioni Campioni::parte(size_t da, size_t quanti) const {
    Campioni vista = *this;
    da = std::min(da, numero);
    vista.numero = std::min(quanti, numero - da);
    if (vista.numero == 0) return vista;
    vista.pixel = pixel + da * passo_pixel;
    vista.label = label + da * passo_label;
    return vista;
}

Campioni campioni_di(std::span<const Immagine> immagini) {
    Campioni campioni;
    campioni.ingressi = static_cast<int32_t>(sizeof(Immagine::pixel));
    campioni.passo_pixel = campioni.passo_label = sizeof(Immagine);
    campioni.numero = immagini.size();
    if (!immagini.empty()) {
        campioni.pixel = immagini.front().pixel;
        campioni.label = &immagini.front().label;
    }
    return campioni;
}

Campioni campioni_di(const Dataset& dataset) { return campioni_di(std::span(dataset.immagini)); }

Risultato<Campioni> campioni_da(std::span<const uint8_t> pixel, std::span<const uint8_t> label,
                                int32_t ingressi) {
    if (ingressi < 1)
        return errori::rifiuto(errori::campioni_non_validi, "i campioni non hanno pixel");
    if (pixel.size() / static_cast<size_t>(ingressi) != label.size() ||
        pixel.size() % static_cast<size_t>(ingressi) != 0)
        return errori::rifiuto(errori::campioni_non_validi,
                               std::to_string(pixel.size()) + " pixel non fanno " +
                                   std::to_string(label.size()) + " campioni di " +
                                   std::to_string(ingressi));
    Campioni campioni;
    campioni.pixel = pixel.data();
    campioni.passo_pixel = static_cast<size_t>(ingressi);
    campioni.label = label.data();
    campioni.passo_label = 1;
    campioni.numero = label.size();
    campioni.ingressi = ingressi;
    return campioni;
}

}  // namespace classificatore
