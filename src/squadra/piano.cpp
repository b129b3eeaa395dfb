#include "squadra/piano.h"

#include <cmath>

#include "passi/limite.h"
#include "passi/strati.h"

namespace classificatore::squadra {

namespace {

// n tiles among the members in runs of `per_linea` (the last run may be shorter), as evenly as
// possible; the larger shares go to different members in different layers.
std::vector<Fetta> dividi(int32_t tessere, int32_t per_linea, int32_t membri, int32_t l) {
    std::vector<Fetta> fette(membri);
    const int32_t linee = (tessere + per_linea - 1) / per_linea;
    const int32_t base = linee / membri, resto = linee % membri;
    int32_t prima = 0;
    for (int32_t m = 0; m < membri; ++m) {
        const int32_t quante = base + ((m - l % membri + membri) % membri < resto ? 1 : 0);
        const int32_t fine = std::min(prima + quante * per_linea, tessere);
        fette[m] = {prima, fine - prima};
        prima = fine;
    }
    return fette;
}

// The same by the members' shares `quote` (of any scale): member m's slice ends at the line
// nearest to the share of the members up to m. With `ognuno`, every member keeps a line at least.
std::vector<Fetta> dividi_per_quote(int32_t tessere, int32_t per_linea, const std::vector<double>& quote,
                                    bool ognuno) {
    const int32_t membri = static_cast<int32_t>(quote.size());
    const int32_t linee = (tessere + per_linea - 1) / per_linea;
    double totale = 0.0;
    for (double quota : quote) totale += quota;
    std::vector<Fetta> fette(membri);
    double fin_qui = 0.0;
    int32_t prima = 0;  // in lines
    for (int32_t m = 0; m < membri; ++m) {
        fin_qui += quote[m];
        int32_t fine = m + 1 == membri ? linee
                                       : static_cast<int32_t>(std::lround(linee * fin_qui / totale));
        const int32_t dopo = ognuno ? membri - 1 - m : 0;  // lines kept for those after it
        fine = std::clamp(fine, prima + (ognuno ? 1 : 0), linee - dopo);
        const int32_t da = std::min(prima * per_linea, tessere);
        const int32_t a = std::min(fine * per_linea, tessere);
        fette[m] = {da, a - da};
        prima = fine;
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

bool stesse_copie(const Piano& a, const Piano& b) {
    if (a.nuclei != b.nuclei || a.membri != b.membri || a.condiviso != b.condiviso ||
        a.ingressi != b.ingressi || a.percettroni != b.percettroni || a.fette.size() != b.fette.size())
        return false;
    for (size_t l = 0; l < a.fette.size(); ++l)
        for (int32_t m = 0; m < a.membri; ++m)
            if (a.fette[l][m].prima != b.fette[l][m].prima || a.fette[l][m].quante != b.fette[l][m].quante)
                return false;
    return true;
}

int32_t membri_possibili(const ReteNeurale& rete, const NucleiMotore& nuclei) {
    if (rete.layers.empty()) return 0;
    const int32_t tessere = passi::in_corsie(rete.layers[0].numero_percettroni(), nuclei.corsie) / nuclei.corsie;
    return linee_di(tessere, tessere_per_linea(nuclei));
}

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
    piano.membri = std::min(membri, piano.linee(0));
    if (piano.membri < 2 || piano.limite == 0.0) return false;
    // Shares that don't match the team (its size cut to layer 0's lines) are not used.
    const bool per_quote = static_cast<int32_t>(piano.quote.size()) == piano.membri;
    if (!per_quote) piano.quote.clear();
    for (int32_t l = 0; l < piano.condiviso; ++l) {
        const int32_t per_linea = piano.tessere_per_linea();
        piano.fette.push_back(per_quote ? dividi_per_quote(piano.tessere(l), per_linea, piano.quote, l == 0)
                                        : dividi(piano.tessere(l), per_linea, piano.membri, l));
        piano.titolari.emplace_back();
        for (int32_t m = 0; m < piano.membri; ++m)
            if (piano.fette[l][m].quante > 0) piano.titolari[l].push_back(m);
    }
    const uint32_t c = static_cast<uint32_t>(piano.condiviso);
    piano.passi = c + (c > 2 ? c - 2 : 0);
    return true;
}

}  // namespace classificatore::squadra
