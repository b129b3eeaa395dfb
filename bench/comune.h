// What the benchmark and the comparison tool share: the program's network, the MNIST test set,
// and the exact comparison of two networks.
#pragma once

#include <optional>

#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"

using namespace classificatore;

// The program's network shape with weights drawn after srand(2026), without the printing.
ReteNeurale rete_del_programma();

// The MNIST test set from mnist/ in the working directory or the source tree, if it is there.
std::optional<Dataset> mnist();

// Whether every weight and bias of the two networks of one shape has the same bits.
bool stessi_bit(const ReteNeurale& a, const ReteNeurale& b);
