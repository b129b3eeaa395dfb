// Labelled samples of any number of inputs, byte pixels or float64 values, seen where they already
// lie: a view, so that a subset or a split of a set costs no copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "classificatore/dataset/dataset.h"
#include "classificatore/errore.h"

namespace classificatore {

// One sample's inputs: its `numero` pixels, each entering the network as pixel / 255.0, or its
// `numero` values, each entering as it is. Exactly one of the two pointers is set.
struct Ingressi {
    const uint8_t* pixel = nullptr;
    const double* valori = nullptr;
    size_t numero = 0;
};

// numero samples; sample i has its `ingressi` inputs at pixel + i * passo_pixel (bytes) or at
// valori + i * passo_valori (float64 values, the stride counted in values), and its label at
// label + i * passo_label. The memory belongs to the caller and must outlive the view. A pixel
// enters the network as the program scales it, pixel / 255.0; a value enters as it is, and must
// be finite (campioni_da() checks; the trainers give the plain functions' bits whatever the
// values, a non-finite one trained on by the plain functions alone).
struct Campioni {
    const uint8_t* pixel = nullptr;
    size_t passo_pixel = 0;
    const uint8_t* label = nullptr;
    size_t passo_label = 0;
    size_t numero = 0;
    int32_t ingressi = 0;
    const double* valori = nullptr;  // set in place of pixel for samples of values
    size_t passo_valori = 0;

    bool di_valori() const { return valori != nullptr; }
    // The pixels of a sample of bytes.
    std::span<const uint8_t> pixel_di(size_t i) const {
        return {pixel + i * passo_pixel, static_cast<size_t>(ingressi)};
    }
    // The values of a sample of values.
    std::span<const double> valori_di(size_t i) const {
        return {valori + i * passo_valori, static_cast<size_t>(ingressi)};
    }
    Ingressi ingressi_di(size_t i) const {
        const auto n = static_cast<size_t>(ingressi);
        return valori ? Ingressi{nullptr, valori + i * passo_valori, n}
                      : Ingressi{pixel + i * passo_pixel, nullptr, n};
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

// The same for samples of float64 values, read as they are: refused also when a value is NaN or
// infinite, naming the sample and the input.
Risultato<Campioni> campioni_da(std::span<const double> valori, std::span<const uint8_t> label,
                                int32_t ingressi);

}  // namespace classificatore
