// Layer 0's rows that a sample passes over, listed once for the whole team: each member lists
// those of its share of the inputs two samples ahead, while it waits for the others, and every
// member takes the whole list, with its own deltas, when the sample comes.
#include "inference/propaga.h"
#include "squadra/membro.h"

namespace classificatore::squadra {

namespace {

// Input i as layer 0 reads it, nessun_ingresso when its row is not read (an input of 0, +0.0 or
// -0.0, unless denso; every input of a null sample): the one place where the team reads a
// sample's inputs, pixels or values (ingresso_di()).
template <class T>
inline double ingresso(const T* campione, int32_t i, bool denso) {
    return campione != nullptr && (campione[i] != 0 || denso)
               ? ingresso_di(campione, static_cast<size_t>(i))
               : nessun_ingresso;
}

// Whether a RigaPixel's input is one: only nessun_ingresso, a NaN, is unequal to itself.
inline int32_t letto(double ingresso) { return static_cast<int32_t>(ingresso == ingresso); }

// The rows of inputs da .. a to pass over, ascending, into lista: those that `prima` read, to
// correct with its inputs, and those that `adesso` reads (none from a null sample). Returns how
// many.
template <class T>
int32_t elenca(const T* prima, const T* adesso, bool denso, int32_t da, int32_t a,
               const double* delta, RigaPixel* lista) {
    int32_t righe = 0;
    for (int32_t i = da; i < a; ++i) {
        const double da_correggere = ingresso(prima, i, denso);
        const double da_leggere = ingresso(adesso, i, denso);
        lista[righe] = {i, da_correggere, da_leggere, delta};
        righe += letto(da_correggere) | letto(da_leggere);
    }
    return righe;
}

// The same for two samples of one view: both of values or both of pixels, or null.
int32_t elenca(const Ingressi& prima, const Ingressi& adesso, bool denso, int32_t da, int32_t a,
               const double* delta, RigaPixel* lista) {
    if (prima.valori != nullptr || adesso.valori != nullptr)
        return elenca(prima.valori, adesso.valori, denso, da, a, delta, lista);
    return elenca(prima.pixel, adesso.pixel, denso, da, a, delta, lista);
}

}  // namespace

void elenca_parte(Membro& membro, size_t campione) {
    Comune& comune = *membro.comune;
    if (campione >= comune.campioni.numero) return;
    const Piano& piano = comune.piano;
    // The sample before the first was trained by the engine, which left nothing to correct.
    const Ingressi prima = campione > 0 ? comune.campioni.ingressi_di(campione - 1) : Ingressi{};
    ParteDiElenco& parte = comune.elenchi[campione % elenchi_in_uso][membro.indice];
    parte.quante = elenca(prima, comune.campioni.ingressi_di(campione), false,
                          piano.primo_pixel(membro.indice), piano.primo_pixel(membro.indice + 1),
                          nullptr, parte.righe.data());
}

int32_t righe_del_primo(Membro& membro, size_t campione, const double* delta) {
    const Comune& comune = *membro.comune;
    const bool correggi = membro.in_sospeso[0];
    const Ingressi adesso = comune.campioni.ingressi_di(campione);
    const Ingressi prima = correggi ? membro.in_attesa : Ingressi{};
    membro.in_attesa = adesso;
    RigaPixel* lista = membro.lista.data();
    if (membro.denso) return elenca(prima, adesso, true, 0, comune.piano.ingressi, delta, lista);
    int32_t righe = 0;
    for (int32_t m = 0; m < comune.piano.membri; ++m) {
        const ParteDiElenco& parte = comune.elenchi[campione % elenchi_in_uso][m];
        for (int32_t p = 0; p < parte.quante; ++p) {
            RigaPixel riga = parte.righe[p];
            // Nothing waits after the first sample, or after completa().
            if (!correggi) riga.da_correggere = nessun_ingresso;
            riga.delta = delta;
            lista[righe] = riga;
            righe += letto(riga.da_correggere) | letto(riga.da_leggere);
        }
    }
    return righe;
}

int32_t righe_da_correggere(Membro& membro, const double* delta) {
    return elenca(membro.in_attesa, Ingressi{}, membro.denso, 0, membro.comune->piano.ingressi,
                  delta, membro.lista.data());
}

}  // namespace classificatore::squadra
