#include "motore/motore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "classificatore/inference/sigmoidi.h"
#include "motore/disposizione.h"
#include "motore/nuclei.h"
#include "motore/scelta_nuclei.h"
#include "passi/limite.h"
#include "passi/strati.h"

namespace classificatore {

namespace {

// One layer in the engine's layout (nuclei.h). Padding lanes of every array stay +0.0.
struct Strato {
    int32_t percettroni = 0;
    int32_t larghezza = 0;  // percettroni rounded up to whole vectors
    int32_t righe = 0;      // layer 0: pixel rows; later layers: rows per tile
    Valori pesi, bias, z, uscite, delta;
    Valori espanse;  // the outputs in the mixed form that the layer above reads (nuclei.h)
};

// The pixels of one sample that layer 0 reads, ascending, and their inputs.
struct Pixel {
    std::vector<int32_t> indici;
    std::vector<double> valori;
    int32_t quanti = 0;
};

// How many samples the correction of a layer-0 row may wait for the next sample that lights its
// pixel, to be applied in the same pass as that sample's reading instead of a pass of its own:
// of the rows that a sample lights and the next one does not, nine in ten are lit again within
// eight samples in the MNIST test set (docs/motore.md has the figures of other choices).
constexpr int32_t turni = 8;

}  // namespace

struct Motore {
    const NucleiMotore* nuclei = nullptr;
    double tasso = 0.1;  // the learning rate
    double limite = 0.0;
    // A bound on every |weight| and |bias| (limite.h): measured when packing, then raised by each
    // sample's largest |delta| times the rate when it is above 1, which bounds how far a
    // correction can move a value (tasso * input * delta with inputs in [0, 1], whatever the
    // roundings).
    double maggiorante = 0.0;
    bool entro_limite = true;
    bool denso = false;  // layer 0 holds a -0.0: every pixel is read and corrected, zeros too
    std::vector<Strato> strati;
    Pixel adesso;  // this sample's pixels
    // The samples numbered modulo turni: the layer-0 deltas of the last turni samples, and for
    // each pixel row the sample whose correction it still waits for (-1: none) and that sample's
    // input.
    int32_t turno = 0;  // this sample's
    std::array<Valori, turni> delta_del_turno;
    std::array<std::vector<int32_t>, turni> righe_del_turno;  // the rows each sample lit
    std::vector<int8_t> turno_in_sospeso;
    std::vector<double> ingresso_in_sospeso;
    std::vector<RigaPixel> lista;
    Valori somme;                // the back-propagated sums of one layer
    std::vector<double> uscita;  // a copy of the output row for the softmax
};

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
                                                  sizeof(int8_t) + sizeof(RigaPixel))) / 8;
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
// ones perceptron by perceptron down their tiles.
template <typename Percettroni, typename Peso, typename Copia>
void per_ogni_peso(Percettroni& percettroni, Peso* pesi, const Strato& strato, size_t l,
                   const NucleiMotore& nuclei, Copia copia) {
    if (l == 0)
        return passi::per_ogni_peso_del_primo(percettroni, 0, strato.percettroni, strato.righe,
                                              pesi, strato.larghezza, copia);
    for (int32_t k = 0; k < strato.percettroni; ++k)
        for (int32_t j = 0; j < percettroni[k].numero_pesi(); ++j)
            copia(percettroni[k].pesi[j], pesi[posto_in_tessere(strato.righe, nuclei, k, j)]);
}

// The largest |value| of the packed weights and biases (padding is 0); NaN when there is a NaN.
double massimo_assoluto(const Motore& motore) {
    double massimo = 0.0;
    for (const Strato& strato : motore.strati)
        for (const Valori* valori : {&strato.pesi, &strato.bias})
            massimo = maggiore(massimo, massimo_assoluto_di(valori->data(), valori->size()));
    return massimo;
}

// Lays the network out in the engine, reusing the memory of an earlier epoch's copy; false when
// the engine can't take it (di_forma_adatta(), or a value beyond the bound of limite.h).
bool impacchetta(const ReteNeurale& rete, const NucleiMotore& nuclei, Motore& motore) {
    if (!di_forma_adatta(rete, nuclei)) return false;  // before allocating anything for it
    std::vector<int32_t> larghezze;
    for (const Layer& layer : rete.layers) larghezze.push_back(layer.numero_percettroni());
    const int32_t ingressi = ingressi_della_rete(rete);  // di_forma_adatta(): all equal
    motore.limite = limite_dei_pesi(ingressi, larghezze);
    if (motore.limite == 0.0) return false;
    motore.nuclei = &nuclei;
    motore.entro_limite = true;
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
    motore.ingresso_in_sospeso.assign(ingressi, 0.0);
    motore.lista.resize(ingressi);
    motore.maggiorante = massimo_assoluto(motore);
    if (!entro(motore.maggiorante, motore.limite)) return false;  // a NaN fails too
    motore.denso = ha_meno_zero(motore.strati[0].pesi.data(), motore.strati[0].pesi.size());
    motore.somme.resize(righe_massime);
    motore.uscita.resize(larghezze.back());
    return true;
}

void restituisci(const Motore& motore, ReteNeurale& rete) {
    for (size_t l = 0; l < rete.layers.size(); ++l) {
        const Strato& strato = motore.strati[l];
        auto& percettroni = rete.layers[l].percettroni;
        for (int32_t k = 0; k < strato.percettroni; ++k) percettroni[k].bias = strato.bias[k];
        per_ogni_peso(percettroni, strato.pesi.data(), strato, l, *motore.nuclei,
                      [](double& peso, double impacchettato) { peso = impacchettato; });
    }
}

// Whether layer 0 reads and corrects the row of a pixel of this value: only the non-zero ones
// change its sums and weights (limite.h), unless it holds a -0.0.
int32_t si_legge(const Motore& motore, uint8_t valore) {
    return static_cast<int32_t>(valore != 0) | motore.denso;  // |, not ||, which makes a branch
}

// The pixels of this sample that layer 0 reads. Every pixel is written at the end of the list and
// only a kept one moves the end: a branch on each pixel would be mispredicted at every edge of
// the ink.
void raccogli_pixel(Motore& motore, const uint8_t* campione) {
    Pixel& pixel = motore.adesso;
    int32_t quanti = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(pixel.indici.size()); ++i) {
        const uint8_t valore = campione[i];
        pixel.indici[quanti] = i;
        pixel.valori[quanti] = ingresso_pixel(valore);
        quanti += si_legge(motore, valore);
    }
    pixel.quanti = quanti;
}

// The correction of an earlier sample that a pixel row still waits for, as the kernels take it.
RigaPixel in_sospeso(const Motore& motore, int32_t riga, double da_leggere) {
    const int32_t turno = motore.turno_in_sospeso[riga];
    if (turno < 0) return {riga, -1.0, da_leggere, nullptr};
    return {riga, motore.ingresso_in_sospeso[riga], da_leggere,
            motore.delta_del_turno[turno].data()};
}

// The rows this sample reads, ascending, each with the correction it still waits for.
int32_t righe_da_leggere(Motore& motore) {
    const Pixel& adesso = motore.adesso;
    for (int32_t p = 0; p < adesso.quanti; ++p) {
        const int32_t riga = adesso.indici[p];
        motore.lista[p] = in_sospeso(motore, riga, adesso.valori[p]);
        motore.turno_in_sospeso[riga] = -1;
    }
    return adesso.quanti;
}

// Applies, without reading them, the waiting corrections of the rows riga(0) to riga(n - 1)
// that scegli(riga) picks.
template <typename Riga, typename Scelta>
void applica_in_sospeso(Motore& motore, int32_t n, Riga riga_numero, Scelta scegli) {
    int32_t quante = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t riga = riga_numero(i);
        if (motore.turno_in_sospeso[riga] < 0 || !scegli(riga)) continue;
        motore.lista[quante++] = in_sospeso(motore, riga, -1.0);
        motore.turno_in_sospeso[riga] = -1;
    }
    Strato& primo = motore.strati[0];
    motore.nuclei->correggi_pixel(primo.pesi.data(), primo.larghezza, motore.lista.data(), quante,
                                  motore.tasso);
}

// Before this sample's slot is reused: the corrections of the sample turni before it that still
// wait, for the rows this sample does not read (its own pass corrects the others). Only the rows
// that sample lit can wait for it, so only those are looked at.
void scadenza(Motore& motore, const uint8_t* campione) {
    const std::vector<int32_t>& accese = motore.righe_del_turno[motore.turno];
    const auto accesa = [&accese](int32_t i) { return accese[i]; };
    const auto scade = [&motore, &campione](int32_t riga) {
        return motore.turno_in_sospeso[riga] == motore.turno &&
               !si_legge(motore, campione[riga]);
    };
    applica_in_sospeso(motore, static_cast<int32_t>(accese.size()), accesa, scade);
}

// After this sample's back-propagation: its layer-0 correction waits for the rows it read. Its
// deltas trade places with the slot's old ones, which the next back-propagation overwrites.
void metti_in_sospeso(Motore& motore) {
    std::swap(motore.strati[0].delta, motore.delta_del_turno[motore.turno]);
    const Pixel& adesso = motore.adesso;
    motore.righe_del_turno[motore.turno].assign(adesso.indici.begin(),
                                                adesso.indici.begin() + adesso.quanti);
    for (int32_t p = 0; p < adesso.quanti; ++p) {
        motore.turno_in_sospeso[adesso.indici[p]] = static_cast<int8_t>(motore.turno);
        motore.ingresso_in_sospeso[adesso.indici[p]] = adesso.valori[p];
    }
    motore.turno = (motore.turno + 1) % turni;
}

// Applies every layer-0 correction that still waits, at the end of the epoch or before the values
// are measured again.
void completa_correzione(Motore& motore) {
    applica_in_sospeso(
        motore, static_cast<int32_t>(motore.turno_in_sospeso.size()),
        [](int32_t i) { return i; }, [](int32_t) { return true; });
}

void attiva(Strato& strato) { sigmoidi(strato.z.data(), strato.uscite.data(), static_cast<size_t>(strato.percettroni)); }

void avanti(Motore& motore) {
    Strato& primo = motore.strati[0];
    const int32_t quante = righe_da_leggere(motore);
    motore.nuclei->correggi_e_avanti_pixel(primo.pesi.data(), primo.larghezza, motore.lista.data(),
                                           quante, primo.bias.data(), primo.z.data(), motore.tasso);
    for (size_t l = 1; l < motore.strati.size(); ++l) {
        Strato& strato = motore.strati[l];
        Strato& sotto = motore.strati[l - 1];
        attiva(sotto);
        motore.nuclei->espandi_e_avanti(sotto.uscite.data(), sotto.espanse.data(),
                                        strato.pesi.data(), strato.righe,
                                        strato.larghezza / motore.nuclei->corsie,
                                        strato.bias.data(), strato.z.data());
    }
    attiva(motore.strati.back());
}

// Layers from the output down: each pass sums the deltas of the layer below from the weights
// before it corrects them, as discesa_gradiente() does before aggiorna_pesi(). Layer 0's
// correction waits (metti_in_sospeso()). Returns the largest |delta| of the hidden layers.
double indietro(Motore& motore) {
    const NucleiMotore& nuclei = *motore.nuclei;
    double massimo = 0.0;
    for (size_t l = motore.strati.size() - 1; l >= 1; --l) {
        Strato& strato = motore.strati[l];
        Strato& sotto = motore.strati[l - 1];
        nuclei.indietro_e_correggi(strato.pesi.data(), strato.righe,
                                   strato.larghezza / nuclei.corsie, sotto.espanse.data(),
                                   strato.delta.data(), motore.somme.data(), motore.tasso);
        passi::correggi_bias(strato.bias.data(), strato.delta.data(), strato.percettroni,
                             motore.tasso);
        passi::deltas_nascosti(motore.somme.data(), sotto.uscite.data(), sotto.percettroni,
                               sotto.delta.data());
        massimo = maggiore(massimo, massimo_assoluto_di(sotto.delta.data(), sotto.percettroni));
    }
    Strato& primo = motore.strati[0];
    passi::correggi_bias(primo.bias.data(), primo.delta.data(), primo.percettroni, motore.tasso);
    metti_in_sospeso(motore);
    return massimo;
}

// Keeps the bound of limite.h for the next sample; clears entro_limite when the values really
// are beyond it.
void tieni_il_limite(Motore& motore, double massimo_delta) {
    motore.entro_limite =
        aggiorna_maggiorante(motore.maggiorante, massimo_delta, motore.tasso, motore.limite, [&] {
            completa_correzione(motore);
            return massimo_assoluto(motore);
        });
}

bool allena(Motore& motore, const uint8_t* campione, uint8_t label) {
    raccogli_pixel(motore, campione);
    scadenza(motore, campione);
    avanti(motore);
    Strato& ultimo = motore.strati.back();
    const bool giusta = passi::classe_della_riga(ultimo.uscite.data(), motore.uscita) == label;
    const double uscita = passi::deltas_di_uscita(ultimo.uscite.data(), ultimo.percettroni, label,
                                                  ultimo.delta.data());
    const double nascosti = indietro(motore);
    tieni_il_limite(motore, maggiore(uscita, nascosti));
    return giusta;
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

}  // namespace


EsitoMotore addestra_con_motore(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                const NucleiMotore& nuclei, RiservaMotore& riserva) {
    EsitoMotore esito;
    if (campioni.vuoto()) return esito;
    RiservaMotore motore = std::move(riserva);
    try {
        if (!motore) motore.reset(new Motore);
        if (!impacchetta(rete, nuclei, *motore)) {
            conserva(std::move(motore), riserva);
            return esito;
        }
    } catch (const std::bad_alloc&) {
        return esito;  // the plain path needs no more memory than the records
    }
    motore->tasso = tasso;
    for (size_t i = 0; i < campioni.numero; ++i) {
        esito.corrette += allena(*motore, campioni.pixel_di(i).data(), campioni.label_di(i));
        ++esito.campioni;
        if (!motore->entro_limite) break;
    }
    completa_correzione(*motore);
    restituisci(*motore, rete);
    conserva(std::move(motore), riserva);
    return esito;
}

RiservaMotore impacchetta_per_prevedere(const ReteNeurale& rete, const NucleiMotore& nuclei) {
    try {
        RiservaMotore motore(new Motore);
        if (!impacchetta(rete, nuclei, *motore)) return nullptr;
        return motore;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// What one thread needs to predict with a packed network that other threads read at the same
// time: every value of a sample's pass but the weights and biases, which it only reads.
struct Lettore {
    std::vector<RigaPixel> lista;
    std::vector<Valori> z, uscite, espanse;  // [layer], laid out as the engine's
    std::vector<double> uscita;
};

Lettore lettore_per(const Motore& motore) {
    Lettore lettore;
    lettore.lista.resize(motore.adesso.indici.size());
    for (const Strato& strato : motore.strati) {
        lettore.z.emplace_back(strato.larghezza, 0.0);
        lettore.uscite.emplace_back(strato.larghezza, 0.0);  // padding lanes stay +0.0
        lettore.espanse.emplace_back(strato.espanse.size(), 0.0);
    }
    lettore.uscita.resize(motore.strati.back().percettroni);
    return lettore;
}

// Samples predicted together, each layer's weights read once for all of them while they are in
// the core's cache, tile group by tile group: alone, each sample would stream the whole network
// from the shared cache, and the threads would queue there.
constexpr size_t campioni_insieme = 8;
constexpr size_t byte_per_gruppo = size_t{1} << 16;  // of the tiles read for all the samples

// Layer 0 of one sample, with no correction waiting: the kernel then only reads the weights.
void primo_leggendo(const Motore& motore, Lettore& lettore, const uint8_t* pixel) {
    const Strato& primo = motore.strati[0];
    int32_t quante = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(lettore.lista.size()); ++i) {
        lettore.lista[quante] = {i, -1.0, ingresso_pixel(pixel[i]), nullptr};
        quante += si_legge(motore, pixel[i]);
    }
    motore.nuclei->correggi_e_avanti_pixel(const_cast<double*>(primo.pesi.data()), primo.larghezza,
                                           lettore.lista.data(), quante, primo.bias.data(),
                                           lettore.z[0].data(), motore.tasso);
    sigmoidi(lettore.z[0].data(), lettore.uscite[0].data(), static_cast<size_t>(primo.percettroni));
}

// Layer l >= 1 of every sample of the block, a group of tiles at a time: each perceptron's sum is
// espandi_e_avanti()'s, whichever tiles share its call.
void strato_leggendo(const Motore& motore, std::span<Lettore> blocco, size_t l) {
    const NucleiMotore& nuclei = *motore.nuclei;
    const Strato& strato = motore.strati[l];
    const int32_t V = nuclei.corsie, tessere = strato.larghezza / V;
    const size_t byte_tessera = static_cast<size_t>(strato.righe) * V * sizeof(double);
    const int32_t per_gruppo =
        static_cast<int32_t>(std::max<size_t>(1, byte_per_gruppo / byte_tessera));
    for (int32_t t = 0; t < tessere; t += per_gruppo) {
        const int32_t quante = std::min(per_gruppo, tessere - t);
        for (Lettore& lettore : blocco)
            nuclei.espandi_e_avanti(lettore.uscite[l - 1].data(), lettore.espanse[l - 1].data(),
                                    strato.pesi.data() + static_cast<size_t>(t) * strato.righe * V,
                                    strato.righe, quante, strato.bias.data() + t * V,
                                    lettore.z[l].data() + t * V);
    }
    for (Lettore& lettore : blocco)
        sigmoidi(lettore.z[l].data(), lettore.uscite[l].data(), static_cast<size_t>(strato.percettroni));
}

}  // namespace

void prevedi_impacchettata(const Motore& motore, const Campioni& campioni, int32_t* classi) {
    std::vector<Lettore> lettori(campioni_insieme, lettore_per(motore));
    for (size_t inizio = 0; inizio < campioni.numero; inizio += campioni_insieme) {
        const size_t quanti = std::min(campioni_insieme, campioni.numero - inizio);
        const std::span<Lettore> blocco(lettori.data(), quanti);
        for (size_t b = 0; b < quanti; ++b)
            primo_leggendo(motore, blocco[b], campioni.pixel_di(inizio + b).data());
        for (size_t l = 1; l < motore.strati.size(); ++l) strato_leggendo(motore, blocco, l);
        for (size_t b = 0; b < quanti; ++b)
            classi[inizio + b] = passi::classe_della_riga(blocco[b].uscite.back().data(),
                                                          blocco[b].uscita);
    }
}

}  // namespace classificatore
