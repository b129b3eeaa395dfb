// Layer 0's rows that a sample passes over, listed once for the whole team: each member lists
// those of its share of the pixels two samples ahead, while it waits for the others, and every
// member takes the whole list, with its own deltas, when the sample comes.
#include "classificatore/inference/sigmoidi.h"
#include "squadra/membro.h"

namespace classificatore::squadra {

namespace {

// Pixel i's input as layer 0 reads it, -1.0 when its row is not read: the one place where the
// team reads a sample's inputs.
inline double ingresso(const uint8_t* pixel, int32_t i, bool denso) {
    return pixel != nullptr && (pixel[i] != 0 || denso) ? ingresso_pixel(pixel[i]) : -1.0;
}

// The rows of pixels da .. a to pass over, ascending, into lista: those that `prima` read, to
// correct with its inputs, and those that `adesso` reads (none from a null sample). Returns how
// many.
int32_t elenca(const uint8_t* prima, const uint8_t* adesso, bool denso, int32_t da, int32_t a,
               const double* delta, RigaPixel* lista) {
    int32_t righe = 0;
    for (int32_t i = da; i < a; ++i) {
        const double da_correggere = ingresso(prima, i, denso);
        const double da_leggere = ingresso(adesso, i, denso);
        lista[righe] = {i, da_correggere, da_leggere, delta};
        righe += static_cast<int32_t>(da_correggere >= 0.0) | static_cast<int32_t>(da_leggere >= 0.0);
    }
    return righe;
}

const uint8_t* pixel_del_campione(const Comune& comune, size_t campione) {
    return comune.campioni.pixel_di(campione).data();
}

}  // namespace

void elenca_parte(Membro& membro, size_t campione) {
    Comune& comune = *membro.comune;
    if (campione >= comune.campioni.numero) return;
    const Piano& piano = comune.piano;
    // The sample before the first was trained by the engine, which left nothing to correct.
    const uint8_t* prima = campione > 0 ? pixel_del_campione(comune, campione - 1) : nullptr;
    ParteDiElenco& parte = comune.elenchi[campione % elenchi_in_uso][membro.indice];
    parte.quante = elenca(prima, pixel_del_campione(comune, campione), false,
                          piano.primo_pixel(membro.indice), piano.primo_pixel(membro.indice + 1),
                          nullptr, parte.righe.data());
}

int32_t righe_del_primo(Membro& membro, size_t campione, const double* delta) {
    const Comune& comune = *membro.comune;
    const bool correggi = membro.in_sospeso[0];
    const uint8_t* adesso = pixel_del_campione(comune, campione);
    const uint8_t* prima = correggi ? membro.in_attesa : nullptr;
    membro.in_attesa = adesso;
    RigaPixel* lista = membro.lista.data();
    if (membro.denso) return elenca(prima, adesso, true, 0, comune.piano.ingressi, delta, lista);
    int32_t righe = 0;
    for (int32_t m = 0; m < comune.piano.membri; ++m) {
        const ParteDiElenco& parte = comune.elenchi[campione % elenchi_in_uso][m];
        for (int32_t p = 0; p < parte.quante; ++p) {
            RigaPixel riga = parte.righe[p];
            // Nothing waits after the first sample, or after completa().
            if (!correggi) riga.da_correggere = -1.0;
            riga.delta = delta;
            lista[righe] = riga;
            righe += static_cast<int32_t>(riga.da_correggere >= 0.0) |
                     static_cast<int32_t>(riga.da_leggere >= 0.0);
        }
    }
    return righe;
}

int32_t righe_da_correggere(Membro& membro, const double* delta) {
    return elenca(membro.in_attesa, nullptr, membro.denso, 0, membro.comune->piano.ingressi, delta,
                  membro.lista.data());
}

}  // namespace classificatore::squadra
