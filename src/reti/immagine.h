// A picture file (PGM, PNG or JPEG, any size) decoded into grey levels, and a 28x28 image shown
// as text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classificatore/errore.h"

namespace reti {

struct Grigi {
    int32_t larghezza = 0, altezza = 0;
    std::vector<uint8_t> livelli;  // row after row, 0 black to 255 white
};

// The most pixels a picture may have: 2^26, a 64-megapixel photo.
inline constexpr int64_t pixel_massimi_immagine = int64_t{1} << 26;

// Decodes binary PGM or PPM (P5, P6), PNG or JPEG with stb_image; colours become grey by its
// rule, and a transparent pixel is white paper (alpha composited over white). Refused, naming
// the file: one that can't be opened, an unknown or damaged format, or a picture of more than
// pixel_massimi_immagine pixels (checked from its header, before it is decoded).
classificatore::Risultato<Grigi> leggi_immagine(const std::string& percorso);

// The image as 28 lines of 28 characters, darkest to brightest " .:-=+*#%@".
std::string come_testo(const std::array<uint8_t, 784>& cifra);

}  // namespace reti
