// Settings of the program: fixed at build time, never changed while it runs.
#pragma once

namespace classificatore {

// Learning rate of every weight and bias correction.
inline constexpr double LRE = 0.1;
// A sigmoid output at or above this value answers "yes".
inline constexpr double soglia_sigmoide = 0.5;
// Name for a weight file; the weight-file functions take their path from the caller.
inline constexpr const char* file_pesi = "rete_pesi.bin";
// The MNIST test set, looked up in the working directory.
inline constexpr const char* file_immagini = "mnist/t10k-images.idx3-ubyte";
inline constexpr const char* file_label = "mnist/t10k-labels.idx1-ubyte";

}  // namespace classificatore
