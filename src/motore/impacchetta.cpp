// Packing: the network laid out in the engine's layout and written back, and the size policy of
// the packed copy.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "motore/interno.h"
#include "passi/limite.h"
#include "passi/strati.h"

namespace classificatore {

void CancellaMotore::operator()(Motore* motore) const { delete motore; }

namespace {

bool entro(double valore, double limite) { return std::fabs(valore) <= limite; }  // false for NaN

// Past this many packed values (a network read from a file may be that big) the packed copy
// would double a memory use that is already large: the plain path takes such a network. Nor does
// the engine take a network whose packed copy, padding included, would be more than
// copie_massime times the network's own records, plus a fixed part for the arrays of the pixel
// rows and the engine itself: many narrow layers pad every one to whole tiles.
constexpr int64_t pesi_massimi = int64_t{1} << 25;
constexpr int64_t copie_massime = 4;
constexpr int64_t parte_fissa = int64_t{1} << 16;

// The bytes of the network's records, and those impacchetta() allocates for it, in 8-byte
// units: the per-layer arrays of prepara_strato() with their padding, and the pixel-row arrays.
struct Ingombro {
    int64_t rete = 0, motore = 0;
};

Ingombro ingombro(const ReteNeurale& rete, const NucleiMotore& nuclei, int32_t ingressi) {
    Ingombro misura;
    misura.motore = (sizeof(Motore) + ingressi * (2 * sizeof(int32_t) + 2 * sizeof(double) +
                                                  2 * sizeof(int8_t) + sizeof(RigaPixel))) / 8;
    int64_t righe = ingressi;
    for (const Layer& layer : rete.layers) {
        const int64_t larghezza = passi::in_corsie<int64_t>(layer.numero_percettroni(), nuclei.corsie);
        // bias, z, uscite and delta, and room for the sums of somme.
        misura.motore += sizeof(Strato) / 8 + righe * larghezza + 5 * larghezza +
                         larghezza / nuclei.gruppo * nuclei.corsie;
        righe = larghezza;
        misura.rete += (sizeof(Layer) + layer.percettroni.size() * sizeof(Percettrone)) / 8;
        for (const Percettrone& percettrone : layer.percettroni) misura.rete += percettrone.numero_pesi();
    }
    const int64_t primo = passi::in_corsie(rete.layers[0].numero_percettroni(), nuclei.corsie);
    misura.motore += turni * (primo + ingressi / 2);  // delta_del_turno and righe_del_turno
    return misura;
}

}  // namespace

bool di_forma_adatta(const ReteNeurale& rete, const NucleiMotore& nuclei) {
    // Not a rule of the shape (the caller's walk has checked the network): what the engine can
    // lay out, which is the library's shape and a layer 0 of no weights too.
    const int32_t ingressi = ingressi_della_rete(rete);  // di_forma_adatta(): all equal
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        if (rete.layers[l].percettroni.empty()) return false;
        if (l == 0)
            for (const Percettrone& percettrone : rete.layers[l].percettroni)
                if (percettrone.numero_pesi() != ingressi) return false;
    }
    const Ingombro misura = ingombro(rete, nuclei, ingressi);
    return misura.motore <= pesi_massimi &&
           misura.motore <= copie_massime * misura.rete + parte_fissa;
}

namespace {

void prepara_strato(Strato& strato, int32_t percettroni, int32_t righe,
                    const NucleiMotore& nuclei) {
    strato.percettroni = percettroni;
    strato.larghezza = passi::in_corsie(percettroni, nuclei.corsie);
    strato.righe = righe;
    strato.pesi.assign(static_cast<size_t>(righe) * strato.larghezza, 0.0);
    for (Valori* v : {&strato.bias, &strato.z, &strato.uscite, &strato.delta})
        v->assign(strato.larghezza, 0.0);
    strato.espanse.assign(
        static_cast<size_t>(strato.larghezza / nuclei.gruppo) * nuclei.corsie, 0.0);
}

// Calls copia(weight, packed weight) for every weight of layer l, in an order that keeps the
// cache lines of both sides close: layer 0 as passi::per_ogni_peso_del_primo() walks it, later
// ones perceptron by perceptron down their tiles, `gruppo` weights at a time: a perceptron's
// weights j to j + gruppo - 1 (j a multiple of gruppo) lie side by side in one row of its tile
// (posto_in_tessere()), so that both sides are read in runs the compiler makes vector loads of,
// and a tile, in the L1 cache, is read from memory once for all its perceptrons.
template <int32_t gruppo, typename Percettroni, typename Peso, typename Copia>
void per_ogni_peso_a_gruppi(Percettroni& percettroni, Peso* pesi, const Strato& strato,
                            const NucleiMotore& nuclei, Copia copia) {
    for (int32_t k = 0; k < strato.percettroni; ++k) {
        auto& riga = percettroni[k].pesi;
        const int32_t n = percettroni[k].numero_pesi();
        int32_t j = 0;
        for (; j + gruppo <= n; j += gruppo) {
            Peso* accanto = pesi + posto_in_tessere(strato.righe, nuclei, k, j);
            for (int32_t i = 0; i < gruppo; ++i) copia(riga[j + i], accanto[i]);
        }
        for (; j < n; ++j) copia(riga[j], pesi[posto_in_tessere(strato.righe, nuclei, k, j)]);
    }
}

template <typename Percettroni, typename Peso, typename Copia>
void per_ogni_peso(Percettroni& percettroni, Peso* pesi, const Strato& strato, size_t l,
                   const NucleiMotore& nuclei, Copia copia) {
    if (l == 0)
        return passi::per_ogni_peso_del_primo(percettroni, 0, strato.percettroni, strato.righe,
                                              pesi, strato.larghezza, copia);
    // The group's size known to the compiler, which then makes whole vectors of each run.
    switch (nuclei.gruppo) {
        case 8: return per_ogni_peso_a_gruppi<8>(percettroni, pesi, strato, nuclei, copia);
        case 4: return per_ogni_peso_a_gruppi<4>(percettroni, pesi, strato, nuclei, copia);
        case 2: return per_ogni_peso_a_gruppi<2>(percettroni, pesi, strato, nuclei, copia);
        default: return per_ogni_peso_a_gruppi<1>(percettroni, pesi, strato, nuclei, copia);
    }
}

}  // namespace

double massimo_assoluto(const Motore& motore) {
    double massimo = 0.0;
    for (const Strato& strato : motore.strati)
        for (const Valori* valori : {&strato.pesi, &strato.bias})
            massimo = maggiore(massimo, massimo_assoluto_di(valori->data(), valori->size()));
    return massimo;
}

// Lays the network out in the engine, reusing the memory of an earlier epoch's copy; false when
// the engine can't take it (di_forma_adatta(), or a value beyond the bound of limite.h).
bool impacchetta(const ReteNeurale& rete, const NucleiMotore& nuclei, double ingresso_massimo,
                 Motore& motore) {
    if (!di_forma_adatta(rete, nuclei)) return false;  // before allocating anything for it
    std::vector<int32_t> larghezze;
    for (const Layer& layer : rete.layers) larghezze.push_back(layer.numero_percettroni());
    const int32_t ingressi = ingressi_della_rete(rete);  // di_forma_adatta(): all equal
    motore.limite = limite_dei_pesi(ingressi, larghezze, ingresso_massimo);
    motore.ingresso_massimo = ingresso_massimo;
    if (motore.limite == 0.0) return false;
    motore.nuclei = &nuclei;
    motore.entro_limite = true;
    motore.restituito = false;
    motore.strati.resize(rete.layers.size());
    int32_t righe_massime = 0;
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        Strato& strato = motore.strati[l];
        const int32_t righe = l == 0 ? ingressi : motore.strati[l - 1].larghezza;
        prepara_strato(strato, larghezze[l], righe, nuclei);
        righe_massime = std::max(righe_massime, righe);
        const auto& percettroni = rete.layers[l].percettroni;
        for (int32_t k = 0; k < strato.percettroni; ++k) strato.bias[k] = percettroni[k].bias;
        per_ogni_peso(percettroni, strato.pesi.data(), strato, l, nuclei,
                      [](double peso, double& impacchettato) { impacchettato = peso; });
    }
    motore.adesso.indici.resize(ingressi);
    motore.adesso.valori.resize(ingressi);
    for (Valori& delta : motore.delta_del_turno) delta.assign(motore.strati[0].larghezza, 0.0);
    for (std::vector<int32_t>& righe : motore.righe_del_turno) {
        righe.clear();
        righe.reserve(ingressi);  // so that training allocates nothing once the network is packed
    }
    motore.turno = 0;
    motore.turno_in_sospeso.assign(ingressi, -1);
    motore.toccate.assign(ingressi, 0);
    motore.ingresso_in_sospeso.assign(ingressi, 0.0);
    motore.lista.resize(ingressi);
    motore.maggiorante = massimo_assoluto(motore);
    if (!entro(motore.maggiorante, motore.limite)) return false;  // a NaN fails too
    motore.denso = ha_meno_zero(motore.strati[0].pesi.data(), motore.strati[0].pesi.size());
    motore.somme.resize(righe_massime);
    motore.uscita.resize(larghezze.back());
    return true;
}

void restituisci(Motore& motore, ReteNeurale& rete) {
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const Strato& strato = motore.strati[l];
        auto& percettroni = rete.layers[l].percettroni;
        for (int32_t k = 0; k < strato.percettroni; ++k) percettroni[k].bias = strato.bias[k];
        if (l > 0) {
            per_ogni_peso(percettroni, strato.pesi.data(), strato, l, *motore.nuclei,
                          [](double& peso, double impacchettato) { peso = impacchettato; });
            continue;
        }
        // Layer 0: only the rows of the pixels trained since the records last held the copy, the
        // others hold it still. Eight rows at a time, each perceptron's eight weights in one line
        // of its array, the block's rows staying in the L1 cache while every perceptron passes.
        for (int32_t j0 = 0; j0 < strato.righe; j0 += 8) {
            const int32_t j1 = std::min(j0 + 8, strato.righe);
            if (std::all_of(motore.toccate.begin() + j0, motore.toccate.begin() + j1,
                            [](uint8_t toccata) { return toccata == 0; }))
                continue;
            for (int32_t k = 0; k < strato.percettroni; ++k) {
                double* riga = percettroni[k].pesi.data();
                for (int32_t j = j0; j < j1; ++j)
                    if (motore.toccate[j])
                        riga[j] = strato.pesi[static_cast<size_t>(j) * strato.larghezza + k];
            }
        }
    }
    std::fill(motore.toccate.begin(), motore.toccate.end(), 0);
}

namespace {

// The records have the packed copy's shape: as many layers and perceptrons, each reading as many
// values as its rows hold.
bool stessa_forma(const ReteNeurale& rete, const Motore& motore) {
    if (rete.layers.size() != motore.strati.size()) return false;
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const Strato& strato = motore.strati[l];
        const auto& percettroni = rete.layers[l].percettroni;
        if (static_cast<int32_t>(percettroni.size()) != strato.percettroni) return false;
        const int32_t letti = l == 0 ? strato.righe : motore.strati[l - 1].percettroni;
        for (const Percettrone& percettrone : percettroni)
            if (percettrone.numero_pesi() != letti) return false;
    }
    return true;
}

// The builtin, not std::bit_cast: the libc++ emscripten brings has no std::bit_cast.
uint64_t bit_di(double valore) { return __builtin_bit_cast(uint64_t, valore); }

}  // namespace

bool coincide(const ReteNeurale& rete, const NucleiMotore& nuclei, const Motore& motore,
              bool leggi_i_valori) {
    if (!motore.restituito || motore.nuclei != &nuclei || !stessa_forma(rete, motore)) return false;
    if (!leggi_i_valori) return true;
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const Strato& strato = motore.strati[l];
        const auto& percettroni = rete.layers[l].percettroni;
        // Every difference gathered without a branch, a layer at a time: the bits, so that a
        // -0.0 set in place of a +0.0 counts too.
        uint64_t diversi = 0;
        for (int32_t k = 0; k < strato.percettroni; ++k)
            diversi |= bit_di(percettroni[k].bias) ^ bit_di(strato.bias[k]);
        per_ogni_peso(percettroni, strato.pesi.data(), strato, l, nuclei,
                      [&diversi](double peso, double impacchettato) {
                          diversi |= bit_di(peso) ^ bit_di(impacchettato);
                      });
        if (diversi != 0) return false;
    }
    return true;
}

// A packed copy of up to this many weights (the program's network has 415,185) is kept for the
// next epoch to pack into: allocating its memory afresh costs a page fault every 4 KB. A bigger
// one is freed, not to hold on to its memory for the rest of the run.
constexpr size_t pesi_da_tenere = size_t{1} << 20;

void conserva(RiservaMotore motore, RiservaMotore& riserva) {
    size_t pesi = 0;
    for (const Strato& strato : motore->strati) pesi += strato.pesi.capacity();
    if (pesi <= pesi_da_tenere) riserva = std::move(motore);
}

RiservaMotore impacchetta_per_prevedere(const ReteNeurale& rete, const NucleiMotore& nuclei,
                                        double ingresso_massimo) {
    try {
        RiservaMotore motore(new Motore);
        if (!impacchetta(rete, nuclei, ingresso_massimo, *motore)) return nullptr;
        return motore;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace classificatore
