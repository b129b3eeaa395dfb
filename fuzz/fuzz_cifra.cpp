// Fuzz target of cifra_come_mnist(): the first byte plus one is the picture's width, the bytes
// after it its grey levels, as many whole rows as they make (none: a picture of no height). A
// picture is refused with a reason, or made into an image whose ink fits the 20x20 box, inside
// the 28x28 field.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "comune.h"
#include "classificatore/dataset/cifra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione) {
    if (dimensione == 0) return 0;
    const int32_t larghezza = dati[0] + 1;
    const int32_t altezza = static_cast<int32_t>((dimensione - 1) / static_cast<size_t>(larghezza));
    const auto cifra = cifra_come_mnist(dati + 1, larghezza, altezza);
    if (!cifra) {
        VERIFICA(!cifra.errore().cosa.empty() && !cifra.errore().motivo.empty());
        return 0;
    }
    int x0 = 28, x1 = -1, y0 = 28, y1 = -1;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x)
            if ((*cifra)[static_cast<size_t>(y * 28 + x)] > 0)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    VERIFICA(x1 >= 0);  // some ink
    VERIFICA(x1 - x0 < 20 && y1 - y0 < 20);
    return 0;
}
