// Settings of the program: fixed at build time, never changed while it runs. The program, the
// examples, the tests and the benchmarks take the program's shape and run from here.
#pragma once

#include <cstdint>

namespace classificatore {

// The program's network: 784 inputs, one per pixel of a 28x28 image; 10 layers, the hidden ones
// narrowing from the base width by the rule of larghezze_del_programma() (network/rete.h); one
// output per digit. And the most epochs of its run.
inline constexpr int32_t ingressi_del_programma = 784;
inline constexpr int32_t layer_del_programma = 10;
inline constexpr int32_t larghezza_base_del_programma = 256;
inline constexpr int32_t uscite_del_programma = 10;
inline constexpr int32_t epoche_del_programma = 50;

// Learning rate of every weight and bias correction.
inline constexpr double LRE = 0.1;
// A sigmoid output at or above this value answers "yes".
inline constexpr double soglia_sigmoide = 0.5;
// The examples' default name for a weight file; the weight-file functions take their path from
// the caller.
inline constexpr const char* file_pesi = "rete_pesi.bin";
// The MNIST test set, looked up in the working directory.
inline constexpr const char* file_immagini = "mnist/t10k-images.idx3-ubyte";
inline constexpr const char* file_label = "mnist/t10k-labels.idx1-ubyte";

}  // namespace classificatore
