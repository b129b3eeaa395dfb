// The forward pass: the sigmoid output of every perceptron for one sample.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "classificatore/dataset/dataset.h"
#include "classificatore/numerica/esponenziale.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// 1 / (1 + exp(-(bias + s))), with s = pesi[i] * ingressi[i] + s summed for i ascending from 0.0.
// Reads numero_pesi inputs.
double sigmoide(std::span<const double> ingressi, const Percettrone& percettrone);

// The sigmoid of z = bias + s: 1 / (1 + exp(-z)), with the program's own exp (esponenziale.h),
// which gives the same bits on every machine. sigmoidi() gives the same bits for a whole layer.
inline double attivazione(double z) { return 1.0 / (1.0 + esponenziale(-z)); }

// Pixel i enters layer 0 as pixel[i] / 255.0: worked out once for every byte, so that every path
// reads its inputs from this one table, a load in place of a division.
inline constexpr std::array<double, 256> ingressi_dei_pixel = [] {
    std::array<double, 256> ingressi{};
    for (int valore = 0; valore < 256; ++valore) ingressi[valore] = valore / 255.0;
    return ingressi;
}();
inline double ingresso_pixel(uint8_t pixel) { return ingressi_dei_pixel[pixel]; }

}  // namespace classificatore
