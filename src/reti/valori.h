// The values reti's options take, read from their text: whole numbers in a range, a learning
// rate, a list of widths. Each says, in the program's words, why a text is not one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reti {

// A whole number from minimo to massimo written in decimal digits (a '-' before them for a
// negative one) and nothing else; false otherwise.
bool leggi_intero(const std::string& testo, int64_t minimo, int64_t massimo, int64_t& valore);
// A finite number above 0 (as strtod reads it, the whole text); false otherwise.
bool leggi_tasso(const std::string& testo, double& valore);
// Whole numbers from 1 to 2^31 - 1 separated by commas, at least one; false otherwise.
bool leggi_larghezze(const std::string& testo, std::vector<int32_t>& larghezze);

// Why the text is not such a value, or "" when it is one.
std::string difetto_intero(const std::string& testo, int64_t minimo, int64_t massimo);
std::string difetto_tasso(const std::string& testo);
std::string difetto_larghezze(const std::string& testo);

}  // namespace reti
