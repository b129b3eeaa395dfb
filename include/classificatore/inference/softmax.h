// Turning the output row into a class, and one output into a yes/no answer.
#pragma once

#include <cstdint>
#include <span>

namespace classificatore {

// Replaces the values by their softmax, in place. The running maximum, the differences, the
// exponentials and the running sum pass through float32, so values closer than float32 can
// resolve come out equal. An empty row is left alone.
void softmax(std::span<double> valori);

// Applies softmax to the row in place and returns the index of its largest value: the lowest
// index among equals, never a NaN, and -1 for an empty row.
int32_t previsione_softmax(std::span<double> valori);

// 1 when y >= soglia_sigmoide, else 0 (also for NaN).
int previsione(double y);

}  // namespace classificatore
