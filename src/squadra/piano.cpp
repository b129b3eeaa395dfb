#include "squadra/piano.h"

#include "passi/limite.h"
#include "passi/strati.h"

namespace classificatore::squadra {

namespace {

// n tiles among the members, as evenly as possible; the larger shares go to different members
// in different layers.
std::vector<Fetta> dividi(int32_t tessere, int32_t membri, int32_t l) {
    std::vector<Fetta> fette(membri);
    const int32_t base = tessere / membri, resto = tessere % membri;
    int32_t prima = 0;
    for (int32_t m = 0; m < membri; ++m) {
        const int32_t quante = base + ((m - l % membri + membri) % membri < resto ? 1 : 0);
        fette[m] = {prima, quante};
        prima += quante;
    }
    return fette;
}

// Layers whose weights are at most this many are computed whole by every member, from the last
// layer down, which saves two waits each.
constexpr int64_t pesi_condivisi = 4000;

int32_t primo_condiviso(const std::vector<int32_t>& percettroni, int32_t ingressi) {
    int32_t c = static_cast<int32_t>(percettroni.size()) - 1;  // the output layer at least
    while (c > 1) {
        const int64_t pesi = int64_t{percettroni[c - 1]} * (c - 1 == 0 ? ingressi : percettroni[c - 2]);
        if (pesi > pesi_condivisi) break;
        --c;
    }
    return c;
}

}  // namespace

bool prepara_piano(const ReteNeurale& rete, int32_t membri, int32_t condiviso, Piano& piano) {
    const int32_t V = piano.nuclei->corsie;
    piano.ingressi = ingressi_della_rete(rete);
    for (const Layer& layer : rete.layers) {
        piano.percettroni.push_back(layer.numero_percettroni());
        piano.larghezze.push_back(passi::in_corsie(layer.numero_percettroni(), V));
    }
    const int32_t L = rete.numero_layer();
    piano.limite = limite_dei_pesi(piano.ingressi, piano.percettroni, piano.ingresso_massimo);
    piano.condiviso = condiviso > 0 ? std::min(condiviso, L - 1)
                                    : primo_condiviso(piano.percettroni, piano.ingressi);
    // Every member owns a tile of layer 0, so that each sample's first wait is on everyone: no
    // member can then be more than one sample ahead of another.
    piano.membri = std::min(membri, piano.tessere(0));
    if (piano.membri < 2 || piano.limite == 0.0) return false;
    for (int32_t l = 0; l < piano.condiviso; ++l) {
        piano.fette.push_back(dividi(piano.tessere(l), piano.membri, l));
        piano.titolari.emplace_back();
        for (int32_t m = 0; m < piano.membri; ++m)
            if (piano.fette[l][m].quante > 0) piano.titolari[l].push_back(m);
    }
    const uint32_t c = static_cast<uint32_t>(piano.condiviso);
    piano.passi = c + (c > 2 ? c - 2 : 0);
    return true;
}

}  // namespace classificatore::squadra
