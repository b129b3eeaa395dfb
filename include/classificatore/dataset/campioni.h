// Labelled samples of any number of byte pixels, seen where they already lie: a view, so that a
// subset or a split of a set costs no copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "classificatore/dataset/dataset.h"
#include "classificatore/errore.h"

namespace classificatore {

// numero samples; sample i has its `ingressi` pixels at pixel + i * passo_pixel and its label at
// label + i * passo_label. The bytes belong to the caller and must outlive the view. A pixel
// enters the network as the program scales it: pixel / 255.0.
struct Campioni {
    const uint8_t* pixel = nullptr;
    size_t passo_pixel = 0;
    const uint8_t* label = nullptr;
    size_t passo_label = 0;
    size_t numero = 0;
    int32_t ingressi = 0;

    std::span<const uint8_t> pixel_di(size_t i) const {
        return {pixel + i * passo_pixel, static_cast<size_t>(ingressi)};
    }
    uint8_t label_di(size_t i) const { return label[i * passo_label]; }
    bool vuoto() const { return numero == 0; }

    // Samples da .. da + quanti - 1, clipped to the view.
    Campioni parte(size_t da, size_t quanti) const;
};

// The samples of a dataset, 784 pixels each.
Campioni campioni_di(const Dataset& dataset);
Campioni campioni_di(std::span<const Immagine> immagini);

// numero samples of `ingressi` pixels each, one after the other in `pixel`, and their labels one
// byte each: refused unless pixel holds exactly label.size() * ingressi bytes and ingressi >= 1.
Risultato<Campioni> campioni_da(std::span<const uint8_t> pixel, std::span<const uint8_t> label,
                                int32_t ingressi);

}  // namespace classificatore
