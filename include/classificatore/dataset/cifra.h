// A picture of one handwritten digit, of any size and either polarity, made into the 28x28 input
// the networks are trained on, as the MNIST images were made: the digit white on black, cropped
// to its ink, scaled into 20x20 in proportion and centred by its centre of mass. Pure arithmetic
// on bytes, no files and no image formats: the caller decodes the picture into grey pixels.
#pragma once

#include <array>
#include <cstdint>

#include "classificatore/errore.h"

namespace classificatore {

// The longest side a picture may have.
inline constexpr int32_t lato_massimo_cifra = int32_t{1} << 20;

// `grigi` holds larghezza x altezza 8-bit grey levels, row after row (0 black, 255 white). The
// steps, in integers only (the same bytes on every machine and compiler):
// - polarity: the background is the median level of the border (the first and last rows and
//   columns); a light one (128 or more) means a dark digit, and every level is inverted, so
//   that the digit is light on dark;
// - ink: the brightest level is the digit's; each level is stretched so that the background is 0
//   and the digit 255, and what comes below 32 (an eighth of the range: paper grain, shadow,
//   noise) is taken as background, 0;
// - crop: the smallest rectangle holding every level above 0;
// - scale: into a box of 20 pixels on its longer side and in proportion on the shorter (rounded,
//   at least 1), each new pixel the area-weighted mean of the pixels it covers, rounded: down
//   or up, the picture is anti-aliased as MNIST's were;
// - centre: the box is placed in a black 28x28 field so that its centre of mass falls on pixel
//   (14, 14) of the field, rounded to a whole pixel (where the MNIST images have it, counting
//   pixels from 0), shifted back as little as needed to keep all of the box in the field.
// The result is row after row, 0 to 255, as an MNIST image's bytes. Refused: no picture (null
// pixels, a side below 1 or above lato_massimo_cifra), or no digit ("Immagine senza cifra": the
// brightest level less than 32 above the background, or ink too thin to survive the scaling).
Risultato<std::array<uint8_t, 784>> cifra_come_mnist(const uint8_t* grigi, int32_t larghezza,
                                                     int32_t altezza);

}  // namespace classificatore
