#include "squadra/squadra.h"

#include <sched.h>
#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "training/correzione.h"
#include "inference/sigmoidi.h"
#include "numerica/vie.h"
#include "inference/softmax.h"
#include "motore/disposizione.h"
#include "training/gradienti.h"
#include "motore/limite.h"
#include "motore/scelta_nuclei.h"

namespace classificatore {

namespace {

// A contiguous run of a layer's tiles, of `corsie` perceptrons each.
struct Fetta {
    int32_t prima = 0;
    int32_t quante = 0;
};

// What every member knows of the network and of who owns what. Layers below `condiviso` are split
// among the members by tiles; the others every member computes whole on a copy of its own.
struct Piano {
    const NucleiMotore* nuclei = nullptr;
    double tasso = 0.1;  // the learning rate
    ViaEsponenziale via = ViaEsponenziale::software;  // the caller's, for every member
    int32_t membri = 0;
    int32_t condiviso = 0;
    int32_t ingressi = 0;  // of layer 0
    std::vector<int32_t> percettroni, larghezze;
    std::vector<std::vector<Fetta>> fette;        // [layer][member], layers below condiviso
    std::vector<std::vector<int32_t>> titolari;   // [layer]: the members that own some tile
    double limite = 0.0;
    uint32_t passi = 0;  // synchronisation steps a sample

    int32_t tessere(size_t l) const { return larghezze[l] / nuclei->corsie; }
    // The steps: 1 when every member has packed, then per sample one for each split layer's
    // outputs and one for each split layer's deltas that another split layer reads (1 .. c - 2).
    uint32_t passo_avanti(size_t campione, int32_t l) const {
        return 2 + static_cast<uint32_t>(campione) * passi + static_cast<uint32_t>(l);
    }
    uint32_t passo_indietro(size_t campione, int32_t l) const {
        return 2 + static_cast<uint32_t>(campione) * passi +
               static_cast<uint32_t>(2 * condiviso - 2 - l);
    }
};

// One member's progress, on a cache line of its own: the last step it finished, and how many
// members sleep waiting for it to finish another.
struct alignas(64) Segnale {
    std::atomic<uint32_t> passo{0};
    std::atomic<uint32_t> dormienti{0};
};

uint64_t adesso() { return __rdtsc(); }  // not the clock, which a test may have frozen

// The samples over which the team must prove faster than the engine, in each epoch, and by how
// much: a team about as fast as the engine (two CPUs on a machine whose threads wait long for
// each other) would burn twice the CPU time for nothing, and the noise of so short a measurement
// would let it run slower half the time.
constexpr int64_t campioni_di_prova = 200;
constexpr double quota_di_prova = 0.9;  // of the engine's time for as many samples
// After them, the team times each stretch of this many (e_lenta()).
constexpr int64_t campioni_per_controllo = 1000;

// What the members share: the outputs and deltas that cross between them, the signals, and how
// the run ends.
struct Comune {
    Piano piano;
    std::unique_ptr<Segnale[]> segnali;
    std::array<Valori, 2> uscite_primo;  // layer 0's, by the parity of the sample
    std::vector<Valori> uscite;          // [l] of the split layers after layer 0
    std::vector<Valori> delta;           // [l] of the split layers 1 .. condiviso - 2
    Campioni campioni;
    ReteNeurale* rete = nullptr;
    std::atomic<bool> guasto{false};          // a member could not take its part
    std::atomic<int64_t> ferma_a{-1};         // the sample the team stops at, untrained
    std::atomic<bool> oltre_limite{false};    // because a value went beyond the bound
    uint64_t inizio = 0;                      // the ticks when the team started
    int64_t prova = 0;                        // the samples of its proof; 0: it never gives up
    double ritmo = 0.0;                       // the engine's ticks a sample
    uint64_t inizio_tratto = 0;               // of the stretch of samples being timed
    int64_t cedi_dopo = -1;
    // Member 0's, away from what the others read at every sample.
    alignas(64) int64_t corrette = 0;
    size_t fatti = 0;
};

// A member's part of one layer.
struct StratoMembro {
    Fetta fetta;         // the tiles it owns (all of them in a layer computed whole)
    int32_t righe = 0;   // inputs of the copy by perceptron, rounded up to whole vectors
    Valori pesi;         // the copy by perceptron: its tiles (layer 0: pixel rows of its lanes)
    int32_t prima_colonna = 0, colonne = 0;  // the inputs it owns, below
    Valori per_colonna;  // the copy by input: every tile, the rows of its inputs
    Valori bias, z;      // its lanes
    Valori espanse;      // the layer's inputs in mixed form
    Valori uscite, delta;  // the whole layer, where the member holds it itself
};

// A member corrects its copies by perceptron late: each split layer's just before the next
// sample reads it, while it waits for the other members, and layer 0's in the same pass as the
// next sample's reading of it. The copies by input, whose sums the deltas need, are corrected on
// time.
struct Membro {
    Comune* comune = nullptr;
    int32_t indice = 0;
    std::vector<StratoMembro> strati;
    std::vector<char> in_sospeso;  // [l]: the copy by perceptron waits for its correction
    bool denso = false;  // its part of layer 0 holds a -0.0: every pixel is read (motore.cpp)
    double margine = 0.0;  // a bound on its values, as the engine keeps one (limite.h)
    std::vector<double> in_attesa;  // [pixel]: the last sample's input, -1 for an unlit pixel
    std::vector<RigaPixel> lista;
    std::array<double, 256> ingressi;
    Valori somme;
    std::vector<double> uscita;
    std::vector<char> visti;  // [member]: seen to have finished the step awaited (Arrivi)
};

// --- The plan ---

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

bool prepara_piano(const ReteNeurale& rete, int32_t membri, int32_t condiviso, Piano& piano) {
    const int32_t V = piano.nuclei->corsie;
    piano.ingressi = rete.layers[0].percettroni[0].numero_pesi();
    for (const Layer& layer : rete.layers) {
        piano.percettroni.push_back(layer.numero_percettroni());
        piano.larghezze.push_back((layer.numero_percettroni() + V - 1) / V * V);
    }
    const int32_t L = rete.numero_layer();
    piano.limite = limite_dei_pesi(piano.ingressi, piano.percettroni);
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

// --- Signals ---

void pubblica(Segnale& segnale, uint32_t passo) {
    segnale.passo.store(passo, std::memory_order_seq_cst);
    // seq_cst on both sides: a member that is about to sleep has either counted itself, or will
    // see this step before it sleeps.
    if (segnale.dormienti.load(std::memory_order_seq_cst) != 0) segnale.passo.notify_all();
}

bool raggiunto(uint32_t passo, uint32_t atteso) {
    return static_cast<int32_t>(passo - atteso) >= 0;  // steps wrap around, members stay close
}

// How long a member spins, then yields its CPU between looks, before it sleeps. Measured with 8
// members: sleeping after 15 us of spinning let wake-ups cascade through the team (93-116 us a
// sample against 46-71 us after 150 us); spinning alone, two members that the scheduler had put
// on one CPU cost a whole spin at every wait (up to 2.8 ms a sample).
constexpr uint64_t giri_senza_cedere = 50000;   // about 20 us at 2.6 GHz
constexpr uint64_t giri_di_attesa = 400000;     // about 150 us

void attendi(Segnale& segnale, uint32_t atteso) {
    const uint64_t inizio = adesso();
    for (uint64_t ora = inizio; ora - inizio < giri_di_attesa; ora = adesso()) {
        for (int32_t giro = 0; giro < 16; ++giro) {
            if (raggiunto(segnale.passo.load(std::memory_order_acquire), atteso)) return;
            _mm_pause();
        }
        if (ora - inizio > giri_senza_cedere) sched_yield();
    }
    segnale.dormienti.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t passo = segnale.passo.load(std::memory_order_seq_cst);
        if (raggiunto(passo, atteso)) break;
        segnale.passo.wait(passo, std::memory_order_seq_cst);
    }
    segnale.dormienti.fetch_sub(1, std::memory_order_relaxed);
}

// True when every owner but the member itself has finished the step. Every counter is loaded in
// one sweep, without stopping at the first that lags, so the cache misses of the seven counters
// overlap rather than queue one behind another.
bool tutti_arrivati(const Membro& membro, const std::vector<int32_t>& titolari, uint32_t passo) {
    const Segnale* segnali = membro.comune->segnali.get();
    bool tutti = true;
    for (int32_t m : titolari)
        tutti &= m == membro.indice || raggiunto(segnali[m].passo.load(std::memory_order_acquire), passo);
    return tutti;
}

void attendi_titolari(Membro& membro, const std::vector<int32_t>& titolari, uint32_t passo) {
    const uint64_t inizio = adesso();
    do {
        if (tutti_arrivati(membro, titolari, passo)) return;
        _mm_pause();
    } while (adesso() - inizio < giri_senza_cedere);
    for (int32_t m : titolari)  // one at a time now, each wait yielding, then sleeping
        if (m != membro.indice) attendi(membro.comune->segnali[m], passo);
}

// The owners of a row, in ascending order, as they finish a step. Each look at the counters
// covers every owner still awaited, and the lines of the row that an owner has finished are asked
// for as soon as it is seen, so that the cache misses of different owners overlap: read owner by
// owner, each counter and then each slice would cost a miss of its own, one after another.
struct Arrivi {
    Membro& membro;
    const std::vector<Fetta>& fette;  // [member]: the part of the row it owns
    uint32_t passo;
    const double* riga;
};

Arrivi arrivi(Membro& membro, const std::vector<Fetta>& fette, uint32_t passo, const double* riga) {
    std::fill(membro.visti.begin(), membro.visti.end(), 0);
    membro.visti[membro.indice] = 1;
    return {membro, fette, passo, riga};
}

// Returns once owner m has finished; m ascending from one call to the next.
void attendi_titolare(Arrivi& arrivi, int32_t m) {
    std::vector<char>& visti = arrivi.membro.visti;
    if (visti[m]) return;
    const Segnale* segnali = arrivi.membro.comune->segnali.get();
    const int32_t V = arrivi.membro.comune->piano.nuclei->corsie;
    const int32_t membri = static_cast<int32_t>(arrivi.fette.size());
    const uint64_t inizio = adesso();
    do {
        for (int32_t n = m; n < membri; ++n) {
            const Fetta fetta = arrivi.fette[n];
            if (visti[n] || fetta.quante == 0) continue;
            if (!raggiunto(segnali[n].passo.load(std::memory_order_acquire), arrivi.passo)) continue;
            visti[n] = 1;
            const double* valori = arrivi.riga + static_cast<size_t>(fetta.prima) * V;
            for (int32_t k = 0; k < fetta.quante * V; k += 8) __builtin_prefetch(valori + k);
        }
        if (visti[m]) return;
        _mm_pause();
    } while (adesso() - inizio < giri_senza_cedere);
    attendi(arrivi.membro.comune->segnali[m], arrivi.passo);  // yielding, then sleeping
    visti[m] = 1;
}

// --- Where the values are ---

// The whole output row of layer l as this member reads it.
const double* uscite_di(const Membro& membro, int32_t l, size_t campione) {
    const Comune& comune = *membro.comune;
    if (l == 0) return comune.uscite_primo[campione % 2].data();
    if (l < comune.piano.condiviso) return comune.uscite[l].data();
    return membro.strati[l].uscite.data();
}

// The whole delta row of layer l: shared for the split layers that another split layer reads,
// the member's own otherwise (layer 0, of which it reads only its lanes, and the layers from
// condiviso - 1 up, which it computes whole).
double* delta_di(Membro& membro, int32_t l) {
    Comune& comune = *membro.comune;
    if (l >= 1 && l < comune.piano.condiviso - 1) return comune.delta[l].data();
    return membro.strati[l].delta.data();
}

// --- Packing ---

double massimo_di(const Valori& valori) { return massimo_assoluto_di(valori.data(), valori.size()); }

double massimo_del_membro(const Membro& membro) {
    double massimo = 0.0;
    for (const StratoMembro& strato : membro.strati)
        for (const Valori* valori : {&strato.pesi, &strato.per_colonna, &strato.bias})
            massimo = maggiore(massimo, massimo_di(*valori));
    return massimo;
}

bool ha_meno_zero(const Valori& pesi) {
    return std::any_of(pesi.begin(), pesi.end(),
                       [](double peso) { return peso == 0.0 && std::signbit(peso); });
}

void prepara_strato(Membro& membro, const ReteNeurale& rete, int32_t l) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    const int32_t V = nuclei.corsie, G = nuclei.gruppo;
    const bool diviso = l < piano.condiviso;
    StratoMembro& strato = membro.strati[l];
    strato.fetta = diviso ? piano.fette[l][membro.indice] : Fetta{0, piano.tessere(l)};
    const int32_t k0 = strato.fetta.prima * V, proprie = strato.fetta.quante * V;
    const int32_t reali = std::min(proprie, piano.percettroni[l] - k0);
    const auto& percettroni = rete.layers[l].percettroni;
    strato.bias.assign(proprie, 0.0);
    strato.z.assign(proprie, 0.0);
    for (int32_t k = 0; k < reali; ++k) strato.bias[k] = percettroni[k0 + k].bias;
    if (!diviso) strato.uscite.assign(piano.larghezze[l], 0.0);
    if (!diviso || l == 0 || l == piano.condiviso - 1) strato.delta.assign(piano.larghezze[l], 0.0);
    if (l == 0) {
        strato.righe = piano.ingressi;
        strato.pesi.assign(static_cast<size_t>(strato.righe) * proprie, 0.0);
        for (int32_t k = 0; k < reali; ++k)
            for (int32_t i = 0; i < strato.righe; ++i)
                strato.pesi[static_cast<size_t>(i) * proprie + k] = percettroni[k0 + k].pesi[i];
        return;
    }
    const int32_t sotto = piano.percettroni[l - 1];
    strato.righe = piano.larghezze[l - 1];
    strato.espanse.assign(static_cast<size_t>(strato.righe / G) * V, 0.0);
    strato.pesi.assign(static_cast<size_t>(strato.fetta.quante) * strato.righe * V, 0.0);
    for (int32_t k = 0; k < reali; ++k)
        for (int32_t j = 0; j < sotto; ++j)
            strato.pesi[posto_in_tessere(strato.righe, nuclei, k, j)] = percettroni[k0 + k].pesi[j];
    if (!diviso) return;
    const Fetta colonne = piano.fette[l - 1][membro.indice];
    strato.prima_colonna = colonne.prima * V;
    strato.colonne = colonne.quante * V;
    const int32_t j_reali = std::min(strato.colonne, sotto - strato.prima_colonna);
    strato.per_colonna.assign(static_cast<size_t>(piano.tessere(l)) * strato.colonne * V, 0.0);
    for (int32_t k = 0; k < piano.percettroni[l]; ++k)
        for (int32_t j = 0; j < j_reali; ++j)
            strato.per_colonna[posto_in_tessere(strato.colonne, nuclei, k, j)] =
                percettroni[k].pesi[strato.prima_colonna + j];
}

// Lays out the member's part; false when a value is beyond the bound.
bool impacchetta(Membro& membro) {
    const Comune& comune = *membro.comune;
    const Piano& piano = comune.piano;
    const int32_t L = static_cast<int32_t>(piano.percettroni.size());
    membro.strati.resize(L);
    for (int32_t l = 0; l < L; ++l) prepara_strato(membro, *comune.rete, l);
    membro.denso = ha_meno_zero(membro.strati[0].pesi);
    membro.in_sospeso.assign(L, 0);
    membro.in_attesa.assign(piano.ingressi, -1.0);
    membro.lista.resize(piano.ingressi);
    for (int32_t valore = 0; valore < 256; ++valore)
        membro.ingressi[valore] = ingresso_pixel(static_cast<uint8_t>(valore));
    membro.somme.assign(*std::max_element(piano.larghezze.begin(), piano.larghezze.end()), 0.0);
    membro.uscita.resize(piano.percettroni.back());
    membro.visti.resize(piano.membri);
    membro.margine = massimo_del_membro(membro);
    return std::fabs(membro.margine) <= piano.limite;  // false for NaN
}

void restituisci(const Membro& membro, ReteNeurale& rete) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    const int32_t V = nuclei.corsie;
    for (size_t l = 0; l < membro.strati.size(); ++l) {
        const bool diviso = static_cast<int32_t>(l) < piano.condiviso;
        if (!diviso && membro.indice != 0) continue;
        const StratoMembro& strato = membro.strati[l];
        const int32_t k0 = strato.fetta.prima * V, proprie = strato.fetta.quante * V;
        const int32_t reali = std::min(proprie, piano.percettroni[l] - k0);
        auto& percettroni = rete.layers[l].percettroni;
        for (int32_t k = 0; k < reali; ++k) {
            Percettrone& percettrone = percettroni[k0 + k];
            percettrone.bias = strato.bias[k];
            for (int32_t j = 0; j < percettrone.numero_pesi(); ++j)
                percettrone.pesi[j] = l == 0 ? strato.pesi[static_cast<size_t>(j) * proprie + k]
                                             : strato.pesi[posto_in_tessere(strato.righe, nuclei, k, j)];
        }
    }
}

// --- One sample ---

void correggi_bias(StratoMembro& strato, const double* delta, int32_t k0, int32_t reali,
                   double tasso) {
    for (int32_t k = 0; k < reali; ++k)
        strato.bias[k] = correzione_bias(strato.bias[k], delta[k0 + k], tasso);
}

// The rows of layer 0 to pass over, ascending, into the member's list: the last sample's, to
// correct when their correction waits, and those this sample's pixels light (none without a
// sample), to read. This sample's inputs then wait in in_attesa for its own correction (without
// a sample, nothing waits after the pass).
int32_t righe_del_primo(Membro& membro, const uint8_t* pixel, const double* delta) {
    const bool in_sospeso = membro.in_sospeso[0];
    int32_t righe = 0;
    for (int32_t i = 0; i < membro.comune->piano.ingressi; ++i) {
        const bool letta = pixel != nullptr && (pixel[i] != 0 || membro.denso);
        const double da_leggere = letta ? membro.ingressi[pixel[i]] : -1.0;
        const double da_correggere = in_sospeso ? membro.in_attesa[i] : -1.0;
        membro.lista[righe] = {i, da_correggere, da_leggere, delta};
        righe += static_cast<int32_t>(letta) | static_cast<int32_t>(da_correggere >= 0.0);
        membro.in_attesa[i] = da_leggere;
    }
    return righe;
}

// Layer 0 for this member's lanes: the rows of the sample's pixels read, in the same pass as the
// last sample's correction.
void avanti_primo(Membro& membro, const uint8_t* campione, size_t indice) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[0];
    const int32_t V = piano.nuclei->corsie, k0 = strato.fetta.prima * V;
    const int32_t proprie = strato.fetta.quante * V;
    const int32_t righe = righe_del_primo(membro, campione, delta_di(membro, 0) + k0);
    piano.nuclei->correggi_e_avanti_pixel(strato.pesi.data(), proprie, membro.lista.data(), righe,
                                          strato.bias.data(), strato.z.data(), piano.tasso);
    membro.in_sospeso[0] = 0;
    double* uscite = membro.comune->uscite_primo[indice % 2].data() + k0;
    attiva_strato(strato.z.data(), uscite, std::min(proprie, piano.percettroni[0] - k0));
}

// Layer l >= 1, split: this member's tiles, from the whole row below. Past layer 1 the sums
// start on the first owners' outputs while the later ones are still arriving: each owner's slice
// of the row below is waited for in turn, ascending, and the sums go on from where they paused.
void avanti_diviso(Membro& membro, int32_t l, size_t indice) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    StratoMembro& strato = membro.strati[l];
    const int32_t V = nuclei.corsie, k0 = strato.fetta.prima * V;
    const int32_t proprie = strato.fetta.quante * V;
    const double* sotto = uscite_di(membro, l - 1, indice);
    double* somme = membro.somme.data();
    std::fill_n(somme, proprie, 0.0);
    Arrivi sotto_pronti = arrivi(membro, piano.fette[l - 1], piano.passo_avanti(indice, l - 1), sotto);
    for (int32_t m : piano.titolari[l - 1]) {
        if (l >= 2) attendi_titolare(sotto_pronti, m);
        const Fetta fetta = piano.fette[l - 1][m];
        // Also with no tile of its own: the inputs in mixed form serve the copy by input.
        nuclei.espandi_e_avanti_tratto(sotto, strato.espanse.data(), strato.pesi.data(),
                                       strato.righe, strato.fetta.quante, fetta.prima * V,
                                       (fetta.prima + fetta.quante) * V, somme);
    }
    for (int32_t k = 0; k < proprie; ++k) strato.z[k] = strato.bias[k] + somme[k];
    const int32_t reali = std::min(proprie, piano.percettroni[l] - k0);
    if (reali > 0) attiva_strato(strato.z.data(), membro.comune->uscite[l].data() + k0, reali);
}

void avanti_intero(Membro& membro, int32_t l, size_t indice) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[l];
    piano.nuclei->espandi_e_avanti(uscite_di(membro, l - 1, indice), strato.espanse.data(),
                                   strato.pesi.data(), strato.righe, strato.fetta.quante,
                                   strato.bias.data(), strato.z.data());
    attiva_strato(strato.z.data(), strato.uscite.data(), piano.percettroni[l]);
}

// The output deltas, as elabora_gradienti() computes them; returns the largest |delta|.
double deltas_di_uscita(Membro& membro, uint8_t label) {
    StratoMembro& ultimo = membro.strati.back();
    const int32_t n = membro.comune->piano.percettroni.back();
    for (int32_t k = 0; k < n; ++k) ultimo.delta[k] = delta_di_uscita(ultimo.uscite[k], k == label);
    return massimo_assoluto_di(ultimo.delta.data(), n);
}

// A layer computed whole: its sums give the whole delta row below; returns its largest |delta|.
double indietro_intero(Membro& membro, int32_t l, size_t indice) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[l];
    piano.nuclei->indietro_e_correggi(strato.pesi.data(), strato.righe, strato.fetta.quante,
                                      strato.espanse.data(), strato.delta.data(),
                                      membro.somme.data(), piano.tasso);
    correggi_bias(strato, strato.delta.data(), 0, piano.percettroni[l], piano.tasso);
    double* delta = delta_di(membro, l - 1);
    const double* uscite = uscite_di(membro, l - 1, indice);
    for (int32_t j = 0; j < piano.percettroni[l - 1]; ++j)
        delta[j] = membro.somme[j] * derivata_sigmoide(uscite[j]);
    return massimo_assoluto_di(delta, piano.percettroni[l - 1]);
}

// A split layer l >= 1: the copy by input sums the deltas of the member's perceptrons below and
// is corrected, and the biases of its perceptrons. When other members compute layer l's deltas
// (attende), each owner's slice is waited for in turn, ascending, and the sums start on the first
// while the later ones arrive. Returns the largest |delta| it read of layer l when it waited, and
// of layer 0 that it computed when l is 1.
double indietro_diviso(Membro& membro, int32_t l, size_t indice, bool attende) {
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    const int32_t V = nuclei.corsie, G = nuclei.gruppo;
    StratoMembro& strato = membro.strati[l];
    const double* delta = delta_di(membro, l);
    const int32_t j0 = strato.prima_colonna;
    const double* espanse = strato.espanse.data() + j0 / G * V;
    double* somme = membro.somme.data();
    std::fill_n(somme, strato.colonne, 0.0);
    double massimo = 0.0;
    Arrivi delta_pronti = arrivi(membro, piano.fette[l], piano.passo_indietro(indice, l), delta);
    const Fetta intera[] = {{0, piano.tessere(l)}};
    for (const Fetta& fetta : attende ? std::span<const Fetta>(piano.fette[l]) : intera) {
        if (fetta.quante == 0) continue;
        const int32_t m = static_cast<int32_t>(&fetta - piano.fette[l].data());
        if (attende) {
            attendi_titolare(delta_pronti, m);
            const int32_t k = fetta.prima * V;
            const int32_t fine = std::min(k + fetta.quante * V, piano.percettroni[l]);
            if (fine > k) massimo = maggiore(massimo, massimo_assoluto_di(delta + k, fine - k));
        }
        if (strato.colonne > 0)
            nuclei.indietro_e_correggi_tratto(
                strato.per_colonna.data() + static_cast<size_t>(fetta.prima) * strato.colonne * V,
                strato.colonne, fetta.quante, espanse, delta + fetta.prima * V, somme, piano.tasso);
    }
    if (strato.colonne > 0) {
        double* sotto = delta_di(membro, l - 1);
        const double* uscite = uscite_di(membro, l - 1, indice);
        const int32_t fine = std::min(j0 + strato.colonne, piano.percettroni[l - 1]);
        for (int32_t j = j0; j < fine; ++j)
            sotto[j] = somme[j - j0] * derivata_sigmoide(uscite[j]);
        if (l == 1) massimo = maggiore(massimo, massimo_assoluto_di(sotto + j0, fine - j0));
    }
    const int32_t k0 = strato.fetta.prima * V;
    correggi_bias(strato, delta, k0, std::min(strato.fetta.quante * V, piano.percettroni[l] - k0),
                  piano.tasso);
    membro.in_sospeso[l] = strato.fetta.quante > 0;
    return massimo;
}

// The waiting correction of split layer l's copy by perceptron, from the inputs and deltas of the
// sample that back-propagated last, which stay until the next sample overwrites them after
// reading this copy.
void correggi_per_percettrone(Membro& membro, int32_t l) {
    if (!membro.in_sospeso[l]) return;
    const Piano& piano = membro.comune->piano;
    const NucleiMotore& nuclei = *piano.nuclei;
    StratoMembro& strato = membro.strati[l];
    nuclei.correggi_tessere(strato.pesi.data(), strato.righe, strato.fetta.quante,
                            strato.espanse.data(),
                            delta_di(membro, l) + strato.fetta.prima * nuclei.corsie, piano.tasso);
    membro.in_sospeso[l] = 0;
}

// Layer 0's biases now; its weights wait for the next sample's pass (avanti_primo()).
void correggi_primo(Membro& membro) {
    const Piano& piano = membro.comune->piano;
    StratoMembro& strato = membro.strati[0];
    const int32_t k0 = strato.fetta.prima * piano.nuclei->corsie;
    correggi_bias(strato, delta_di(membro, 0), k0,
                  std::min(strato.fetta.quante * piano.nuclei->corsie, piano.percettroni[0] - k0),
                  piano.tasso);
    membro.in_sospeso[0] = 1;
}

// Every correction that still waits: before the values are measured or written back.
void completa(Membro& membro) {
    if (membro.in_sospeso[0]) {
        const StratoMembro& strato = membro.strati[0];
        const int32_t V = membro.comune->piano.nuclei->corsie;
        const int32_t righe = righe_del_primo(membro, nullptr, delta_di(membro, 0) + strato.fetta.prima * V);
        membro.comune->piano.nuclei->correggi_pixel(membro.strati[0].pesi.data(),
                                                    strato.fetta.quante * V, membro.lista.data(),
                                                    righe, membro.comune->piano.tasso);
        membro.in_sospeso[0] = 0;
    }
    for (size_t l = 1; l < membro.strati.size(); ++l)
        correggi_per_percettrone(membro, static_cast<int32_t>(l));
}

// Member 0's look at the clock after `fatti` samples: true when the team must give the rest to
// the engine. Over the first samples it must beat the engine by the margin of the proof; after
// them, each stretch of samples must take no longer than the engine would, since the machine's
// other jobs may take the CPUs the team counted on at any time.
bool e_lenta(Comune& comune, int64_t fatti) {
    if (comune.prova == 0) return false;
    const uint64_t ora = adesso();
    if (fatti <= comune.prova) {
        comune.inizio_tratto = ora;
        const double tetto = comune.ritmo * static_cast<double>(comune.prova) * quota_di_prova;
        return static_cast<double>(ora - comune.inizio) > tetto;
    }
    if ((fatti - comune.prova) % campioni_per_controllo != 0) return false;
    const uint64_t durata = ora - comune.inizio_tratto;
    comune.inizio_tratto = ora;
    return static_cast<double>(durata) > comune.ritmo * campioni_per_controllo;
}

// Trains the member's part on sample `indice`; false when the team stopped before it.
bool allena(Membro& membro, size_t indice) {
    Comune& comune = *membro.comune;
    const Piano& piano = comune.piano;
    const uint8_t* campione = comune.campioni.pixel_di(indice).data();
    const uint8_t label = comune.campioni.label_di(indice);
    Segnale& mio = comune.segnali[membro.indice];
    const int32_t L = static_cast<int32_t>(piano.percettroni.size()), c = piano.condiviso;

    // Each layer's waiting correction is made while the other members finish the layer below.
    avanti_primo(membro, campione, indice);
    pubblica(mio, piano.passo_avanti(indice, 0));
    if (c > 1) correggi_per_percettrone(membro, 1);
    attendi_titolari(membro, piano.titolari[0], piano.passo_avanti(indice, 0));
    if (comune.ferma_a.load(std::memory_order_relaxed) == static_cast<int64_t>(indice)) {
        completa(membro);
        return false;
    }
    for (int32_t l = 1; l < c; ++l) {
        avanti_diviso(membro, l, indice);
        pubblica(mio, piano.passo_avanti(indice, l));
        if (l + 1 < c) correggi_per_percettrone(membro, l + 1);
    }
    if (c > 1) attendi_titolari(membro, piano.titolari[c - 1], piano.passo_avanti(indice, c - 1));
    for (int32_t l = c; l < L; ++l) avanti_intero(membro, l, indice);

    if (membro.indice == 0) {
        const StratoMembro& ultimo = membro.strati.back();
        std::copy_n(ultimo.uscite.begin(), membro.uscita.size(), membro.uscita.begin());
        comune.corrette += previsione_softmax(membro.uscita) == label;
    }
    double massimo = deltas_di_uscita(membro, label);
    for (int32_t l = L - 1; l >= c; --l) massimo = maggiore(massimo, indietro_intero(membro, l, indice));
    for (int32_t l = c - 1; l >= 1; --l) {
        massimo = maggiore(massimo, indietro_diviso(membro, l, indice, l < c - 1));
        if (l - 1 >= 1) pubblica(mio, piano.passo_indietro(indice, l - 1));
    }
    correggi_primo(membro);

    // The bound, as the engine keeps it, on this member's values.
    membro.margine += massimo * passo_massimo(piano.tasso);
    if (!(membro.margine <= piano.limite)) {
        completa(membro);
        membro.margine = massimo_del_membro(membro);
        if (!(membro.margine <= piano.limite)) {
            comune.oltre_limite.store(true, std::memory_order_relaxed);
            comune.ferma_a.store(static_cast<int64_t>(indice) + 1, std::memory_order_relaxed);
        }
    }
    if (membro.indice == 0 && (e_lenta(comune, static_cast<int64_t>(indice) + 1) ||
                               static_cast<int64_t>(indice) + 1 == comune.cedi_dopo))
        comune.ferma_a.store(static_cast<int64_t>(indice) + 1, std::memory_order_relaxed);
    return true;
}

void lavora(Comune& comune, int32_t indice) {
    if (indice != 0) forza_via_esponenziale(comune.piano.via);  // the caller's way, on this thread
    Membro membro;
    membro.comune = &comune;
    membro.indice = indice;
    try {
        if (!impacchetta(membro)) comune.guasto.store(true);
    } catch (const std::exception&) {  // no memory: the engine or the plain path goes on
        comune.guasto.store(true);
    }
    pubblica(comune.segnali[indice], 1);
    for (int32_t m = 0; m < comune.piano.membri; ++m)
        if (m != indice) attendi(comune.segnali[m], 1);
    if (comune.guasto.load()) return;
    size_t fatti = 0;
    while (fatti < comune.campioni.numero && allena(membro, fatti)) ++fatti;
    completa(membro);
    restituisci(membro, *comune.rete);
    if (indice == 0) comune.fatti = fatti;
}

struct EsitoSquadra {
    EsitoMotore esito;
    bool riuscita = false;  // the team ran
    bool oltre_limite = false;
};

// The team on the samples; members 1.. are threads of their own, member 0 is this one.
EsitoSquadra in_squadra(ReteNeurale& rete, const Campioni& campioni, Comune& comune) {
    Piano& piano = comune.piano;
    comune.campioni = campioni;
    comune.rete = &rete;
    comune.segnali = std::make_unique<Segnale[]>(piano.membri);
    for (Valori& uscite : comune.uscite_primo) uscite.assign(piano.larghezze[0], 0.0);
    comune.uscite.resize(piano.condiviso);
    comune.delta.resize(piano.condiviso);
    for (int32_t l = 1; l < piano.condiviso; ++l) {
        comune.uscite[l].assign(piano.larghezze[l], 0.0);
        if (l < piano.condiviso - 1) comune.delta[l].assign(piano.larghezze[l], 0.0);
    }
    std::vector<std::thread> fili;
    fili.reserve(piano.membri);
    for (int32_t m = 1; m < piano.membri; ++m) {
        try {
            fili.emplace_back(lavora, std::ref(comune), m);
        } catch (const std::exception&) {  // no thread: those that started see it and stop
            comune.guasto.store(true);
            for (int32_t n = m; n < piano.membri; ++n) pubblica(comune.segnali[n], 1);
            break;
        }
    }
    lavora(comune, 0);
    for (std::thread& filo : fili) filo.join();
    EsitoSquadra esito;
    if (comune.guasto.load()) return esito;
    esito.riuscita = true;
    esito.esito = {comune.fatti, comune.corrette};
    esito.oltre_limite = comune.oltre_limite.load();
    return esito;
}

// --- When the team runs ---

// Past this many members the team measured no faster on the program's network.
constexpr int32_t membri_utili = 8;

// For the tests and the benchmarks, on this thread only.
thread_local OpzioniSquadra opzioni_forzate;

// The engine on the samples, its ticks per sample measured when they are enough to go by.
EsitoMotore da_solo_a_tempo(ReteNeurale& rete, const Campioni& campioni, double tasso,
                            const NucleiMotore& nuclei, StatoSquadra& stato) {
    const uint64_t inizio = adesso();
    const EsitoMotore esito = addestra_con_motore(rete, campioni, tasso, nuclei, stato.riserva);
    if (esito.campioni >= static_cast<size_t>(campioni_di_prova))
        stato.ritmo_da_solo =
            static_cast<double>(adesso() - inizio) / static_cast<double>(esito.campioni);
    return esito;
}

void aggiungi(EsitoMotore& esito, const EsitoMotore& parte) {
    esito.campioni += parte.campioni;
    esito.corrette += parte.corrette;
}

// The CPUs one cpu.max allows ("QUOTA PERIOD" in microseconds, or "max PERIOD"), rounded up;
// 0 for no limit, or for a line this reading does not understand.
int32_t cpu_di(const std::string& riga) {
    std::istringstream campi(riga);
    std::string tempo, periodo;
    if (!(campi >> tempo >> periodo) || tempo == "max") return 0;
    char* fine = nullptr;
    const double quota = std::strtod(tempo.c_str(), &fine);
    if (*fine != '\0') return 0;
    const double durata = std::strtod(periodo.c_str(), &fine);
    if (*fine != '\0' || !(quota > 0.0) || !(durata > 0.0)) return 0;
    const double cpu = std::ceil(quota / durata);
    return cpu >= 1.0 && cpu < 1e6 ? static_cast<int32_t>(cpu) : 0;
}

}  // namespace

int32_t quota_del_cgroup(const std::string& radice, const std::string& file_cgroup) {
    std::ifstream cgroup(file_cgroup);
    std::string riga, percorso;
    while (std::getline(cgroup, riga))
        if (riga.rfind("0::", 0) == 0) percorso = riga.substr(3);
    if (percorso.empty() || percorso[0] != '/') return 0;
    int32_t quota = 0;
    // Every cgroup above this one may limit it too.
    for (;;) {
        std::ifstream massimo(radice + percorso + (percorso == "/" ? "" : "/") + "cpu.max");
        const int32_t cpu = std::getline(massimo, riga) ? cpu_di(riga) : 0;
        if (cpu > 0 && (quota == 0 || cpu < quota)) quota = cpu;
        if (percorso == "/") break;
        const size_t barra = percorso.find_last_of('/');
        percorso = barra == 0 ? "/" : percorso.substr(0, barra);
    }
    return quota;
}

int32_t processori_utilizzabili() {
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    int32_t processori = sched_getaffinity(0, sizeof insieme, &insieme) == 0 ? CPU_COUNT(&insieme) : 1;
    int32_t quota = 0;
    try {
        quota = quota_del_cgroup();
    } catch (const std::exception&) {  // an unreadable quota limits nothing
    }
    if (quota > 0) processori = std::min(processori, quota);
    return std::max(processori, 1);
}

void forza_squadra(const OpzioniSquadra& scelte) { opzioni_forzate = scelte; }
void squadra_automatica() { opzioni_forzate = OpzioniSquadra{}; }

EsitoMotore addestra_con_squadra(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                 StatoSquadra& stato) {
    stato.membri_ultima_squadra = 0;
    const OpzioniSquadra scelte = opzioni_forzate;
    const NucleiMotore& nuclei = nuclei_attivi();
    const int32_t membri = scelte.membri > 0 ? scelte.membri
                                             : std::min(processori_utilizzabili(), membri_utili);
    const bool piccolo = scelte.membri == 0 && campioni.numero < 2 * campioni_di_prova;
    if (membri < 2 || rete.numero_layer() < 2 || piccolo || !di_forma_adatta(rete, nuclei))
        return addestra_con_motore(rete, campioni, tasso, nuclei, stato.riserva);
    EsitoMotore esito;
    Campioni resto = campioni;
    if (scelte.a_tempo && stato.ritmo_da_solo == 0.0) {
        const size_t prova = std::min(resto.numero, static_cast<size_t>(campioni_di_prova));
        aggiungi(esito, da_solo_a_tempo(rete, resto.parte(0, prova), tasso, nuclei, stato));
        if (esito.campioni < prova) return esito;  // beyond the bound: the plain path goes on
        resto = resto.parte(prova, resto.numero);
    }
    if (resto.vuoto()) return esito;
    Comune comune;
    comune.piano.nuclei = &nuclei;
    comune.piano.tasso = tasso;
    comune.piano.via = via_esponenziale_attiva();
    if (!prepara_piano(rete, membri, scelte.primo_condiviso, comune.piano)) {
        aggiungi(esito, addestra_con_motore(rete, resto, tasso, nuclei, stato.riserva));
        return esito;
    }
    comune.inizio = adesso();
    comune.prova = scelte.a_tempo && stato.ritmo_da_solo > 0.0 ? campioni_di_prova : 0;
    comune.ritmo = stato.ritmo_da_solo;
    comune.cedi_dopo = scelte.cedi_dopo;
    EsitoSquadra squadra;
    try {
        squadra = in_squadra(rete, resto, comune);
    } catch (const std::exception&) {  // no memory for what the members share
    }
    if (squadra.riuscita) stato.membri_ultima_squadra = comune.piano.membri;
    aggiungi(esito, squadra.esito);
    if (squadra.oltre_limite) return esito;  // the engine would refuse it too
    aggiungi(esito, da_solo_a_tempo(rete, resto.parte(squadra.esito.campioni, resto.numero), tasso,
                                    nuclei, stato));
    return esito;
}

}  // namespace classificatore
