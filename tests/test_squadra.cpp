// The team against the plain epoch: at every team size, on every kernel path, every accuracy line
// and every weight and bias bit must be the same.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"
#include "motore/disposizione.h"
#include "passi/limite.h"
#include "motore/scelta_nuclei.h"
#include "squadra/piano.h"
#include "squadra/squadra.h"

using namespace classificatore;

namespace {

// The team is at most as large as layer 0 has cache lines of perceptrons' values, whole vectors
// of them: a line holds 8 doubles, one vector on the 8-lane path, 2 or 4 on the others.
int32_t membri_attesi(int32_t membri, int32_t primo_layer) {
    const int32_t corsie = nuclei_attivi().corsie;
    const int32_t vettori = (primo_layer + corsie - 1) / corsie, per_linea = 8 / corsie;
    return std::min(membri, (vettori + per_linea - 1) / per_linea);
}

// Trains copies of the network with addestra_semplice() and with the team forced to each size
// and to each first layer computed whole, on the fixture's kernels; unless the plain path is to
// finish the first epoch, the team trains its end.
void confronta_in_squadra(const ReteNeurale& rete, const Dataset& dataset, int epoche,
                          const std::vector<int32_t>& membri,
                          const std::vector<int32_t>& condivisi = {0},
                          bool finisce_il_semplice = false) {
    std::vector<OpzioniSquadra> squadre;
    for (int32_t n : membri)
        for (int32_t condiviso : condivisi)
            squadre.push_back({.membri = n, .primo_condiviso = condiviso, .a_tempo = false});
    const std::vector<int32_t> visti = confronta_con_il_semplice(rete, dataset, epoche, squadre);
    if (rete.numero_layer() < 2) return;
    for (size_t i = 0; i < squadre.size(); ++i) {
        const int32_t attesi = membri_attesi(squadre[i].membri, rete.layers[0].numero_percettroni());
        EXPECT_EQ(visti[i], attesi >= 2 && !finisce_il_semplice ? attesi : 1)
            << squadre[i].membri << " membri, condiviso dal layer " << squadre[i].primo_condiviso;
    }
}

// The tests of the team on each set's kernels.
class SquadraSuOgniInsieme : public PerNuclei {};
INSTANTIATE_TEST_SUITE_P(, SquadraSuOgniInsieme, ogni_insieme, nome_del_nucleo);

const std::vector<int32_t> taglie = {1, 2, 3, 5, 8};
const std::vector<int32_t> forma_reale = larghezze_del_programma();

struct Forma {
    std::vector<int32_t> larghezze;
    int32_t ingressi;
    std::vector<int32_t> condivisi;  // first layers computed whole to try; 0 is the automatic one
};

}  // namespace

TEST_P(SquadraSuOgniInsieme, FormeStraneDannoGliStessiBit) {
    // Layers narrower than the team, of width 1, one and two layers, layer 0 narrower than the
    // team too, and every choice of the layers computed whole.
    const Forma forme[] = {
        {{70}, 784, {0}},
        {{66, 10}, 784, {0}},
        {{65, 3, 10}, 784, {0, 1, 2}},
        {{64, 1, 10}, 50, {0, 1, 2}},
        {{80, 40, 1, 20, 9, 10}, 300, {0, 1, 2, 3, 5}},
        {{17, 17, 17}, 784, {0, 1, 2}},
        {{33, 70, 5}, 0, {0, 1, 2}},
    };
    const Dataset dataset = dataset_misto();
    unsigned seme = 300;
    for (const Forma& forma : forme) {
        SCOPED_TRACE(testing::Message() << forma.larghezze.size() << " layer, "
                                        << forma.larghezze[0] << " nel primo, seme " << seme);
        confronta_in_squadra(rete_di_prova(forma.larghezze, forma.ingressi, seme++), dataset, 3,
                             taglie, forma.condivisi);
    }
}

// Slices by unequal shares, as measured speeds give them (one member with nearly everything, one
// with almost nothing, layers narrower than the team): the same bits as the even plan, which are
// the plain path's. Every member keeps a line of layer 0 however small its share.
TEST_P(SquadraSuOgniInsieme, IlPianoPerQuoteDaGliStessiBitDiQuelloPari) {
    const struct {
        std::vector<int32_t> larghezze;
        std::vector<double> quote;
    } casi[] = {
        {{80, 40, 9, 10}, {1.0, 3.0, 0.5, 2.0}},
        {{64, 33, 33, 10}, {0.5, 0.5, 2.0}},
        {{70, 1, 20, 10}, {10.0, 0.01, 1.0, 1.0, 0.2}},
    };
    const Dataset dataset = dataset_misto();
    unsigned seme = 400;
    for (const auto& caso : casi) {
        SCOPED_TRACE(testing::Message() << caso.quote.size() << " membri, " << caso.larghezze[1]
                                        << " nel secondo layer");
        const ReteNeurale rete = rete_di_prova(caso.larghezze, 300, seme++);
        const int32_t membri = static_cast<int32_t>(caso.quote.size());
        OpzioniSquadra per_quote{.membri = membri, .a_tempo = false};
        per_quote.quote = caso.quote;
        const std::vector<int32_t> visti = confronta_con_il_semplice(rete, dataset, 3, {per_quote});
        EXPECT_EQ(visti[0], membri_attesi(membri, caso.larghezze[0]));
        // Values, negative ones and zeros of both signs among them, in the same unequal slices;
        // small enough that layer 0 does not saturate and learns from every row it reads.
        const CampioniDiValori valori = valori_a_caso(30, 300, 10, 0.3, seme);
        const std::vector<int32_t> sui_valori =
            confronta_con_il_semplice(rete, valori, 2, LRE, {per_quote});
        EXPECT_EQ(sui_valori[0], membri_attesi(membri, caso.larghezze[0]));
    }
}

TEST_P(SquadraSuOgniInsieme, UnMenoZeroNelPrimoLayerSommaTuttiIPixel) {
    // Only some members' lanes hold a -0.0: they read every pixel, the others only the lit ones.
    ReteNeurale rete = rete_di_prova({64, 12, 10}, 784, 8);
    for (int i = 0; i < 784; i += 3) rete.layers[0].percettroni[40].pesi[i] = -0.0;
    Dataset dataset = dataset_misto();
    for (Immagine& campione : dataset.immagini)
        std::fill(campione.pixel + 600, campione.pixel + 784, 0);
    confronta_in_squadra(rete, dataset, 2, taglie);
}

// Samples of values at every team size: negative ones, zeros of both signs, any number of inputs,
// values far beyond a pixel's 1, a -0.0 in some members' lanes of layer 0.
TEST_P(SquadraSuOgniInsieme, IValoriDannoIBitDelleFunzioniSemplici) {
    const struct {
        std::vector<int32_t> larghezze;
        int32_t ingressi;
        double scala;
        std::vector<int32_t> condivisi;
        bool meno_zero;  // a -0.0 in layer 0's perceptron 40
    } casi[] = {
        {{70, 10}, 4, 3.0, {0}, false},
        {{33, 17, 10}, 64, 16.0, {0, 1, 2}, false},
        {{64, 1, 10}, 100, 1e3, {0, 1, 2}, false},
        {{66, 12, 10}, 64, 1.0, {0, 2}, true},
    };
    uint64_t seme = 50;
    for (const auto& caso : casi) {
        SCOPED_TRACE(testing::Message() << caso.larghezze.size() << " layer, " << caso.ingressi
                                        << " ingressi, valori fino a " << caso.scala);
        ReteNeurale rete = rete_di_prova(caso.larghezze, caso.ingressi, static_cast<unsigned>(seme));
        if (caso.meno_zero)
            for (int32_t j = 0; j < caso.ingressi; j += 3) rete.layers[0].percettroni[40].pesi[j] = -0.0;
        const CampioniDiValori valori =
            valori_a_caso(30, caso.ingressi, caso.larghezze.back(), caso.scala, seme++);
        std::vector<OpzioniSquadra> squadre;
        for (int32_t n : taglie)
            for (int32_t condiviso : caso.condivisi)
                squadre.push_back({.membri = n, .primo_condiviso = condiviso, .a_tempo = false});
        const std::vector<int32_t> visti = confronta_con_il_semplice(rete, valori, 2, LRE, squadre);
        for (size_t i = 0; i < squadre.size(); ++i) {
            const int32_t attesi = membri_attesi(squadre[i].membri, caso.larghezze[0]);
            EXPECT_EQ(visti[i], attesi >= 2 ? attesi : 1) << squadre[i].membri << " membri";
        }
    }
    // The pixels as values pixel / 255.0: the bytes' bits.
    Dataset dataset = dataset_misto();
    dataset.immagini.pop_back();  // its label is no output's
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 41);
    const Corsa atteso = allena(rete, dataset, 2, addestra_semplice);
    const CampioniDiValori pixel = valori_dei_pixel(dataset, 10);
    for (int32_t n : taglie) {
        const SquadraForzata squadra({.membri = n, .a_tempo = false});
        const Corsa ottenuto = allena(rete, pixel.campioni(), 2, LRE);
        EXPECT_EQ(primo_diverso(ottenuto.bit, atteso.bit), -1) << n << " membri";
    }
}

TEST_P(SquadraSuOgniInsieme, LaFormaDelProgrammaSuMnist) {
    const auto dataset = primi_campioni_mnist(CLASSIFICATORE_SORGENTI "/mnist", 300);
    if (!dataset) GTEST_SKIP() << "manca mnist/ (scripts/get-mnist)";
    ASSERT_EQ(dataset->immagini.size(), 300u);
    confronta_in_squadra(rete_di_prova(forma_reale, 784, 2026), *dataset, 3, {2, 3, 5, 8},
                         {0, 1, 9});
}

TEST(Squadra, CedereIlPassoAlMotoreAMetaEpoca) {
    const ReteNeurale rete = rete_di_prova({64, 30, 10}, 784, 41);
    const Dataset dataset = dataset_misto();
    const Corsa atteso = allena(rete, dataset, 2, addestra_semplice);
    for (int64_t dopo : {1, 5, 11}) {
        SCOPED_TRACE(dopo);
        const SquadraForzata squadra({.membri = 4, .a_tempo = false, .cedi_dopo = dopo});
        ReteNeurale copia = rete;
        StatoSquadra stato;
        EXPECT_EQ(addestra_con_squadra(copia, campioni_di(dataset), LRE, stato).campioni,
                  dataset.immagini.size());
        EXPECT_EQ(allena(rete, dataset, 2, addestra).righe, atteso.righe);
        EXPECT_EQ(primo_diverso(allena(rete, dataset, 2, addestra).bit, atteso.bit), -1);
    }
}

// A build that counts the members' ticks per phase (for bench_motore --tempi) has them for every
// member after an epoch, in the phases every member passes through; a build that doesn't has none.
TEST(Squadra, ITempiPerFaseSonoDiOgniMembro) {
    const ReteNeurale rete = rete_di_prova({64, 30, 20, 10}, 784, 43);
    const Dataset dataset = dataset_misto();
    const SquadraForzata squadra({.membri = 3, .a_tempo = false});
    ReteNeurale copia = rete;
    StatoSquadra stato;
    ASSERT_EQ(addestra_con_squadra(copia, campioni_di(dataset), LRE, stato).campioni,
              dataset.immagini.size());
#if CLASSIFICATORE_TEMPI
    ASSERT_EQ(stato.tempi.size(), 3u);
    EXPECT_EQ(stato.campioni_dei_tempi, dataset.immagini.size());
    for (const TempiDelMembro& tempi : stato.tempi)
        for (const Fase fase : {Fase::primo, Fase::avanti, Fase::indietro})
            EXPECT_GT(tempi.lavoro[static_cast<size_t>(fase)], 0u) << static_cast<int>(fase);
#else
    EXPECT_TRUE(stato.tempi.empty());
#endif
}

// A weight just inside the bound whose perceptron saturates, so that it never moves: every sample
// takes the running bound past the limit, and each member makes its waiting corrections early to
// measure its values again, then goes on with the next sample.
TEST_P(SquadraSuOgniInsieme, IlLimiteMisuratoDiNuovoAOgniCampioneDaGliStessiBit) {
    ReteNeurale rete = rete_di_prova({64, 12, 10}, 784, 17);
    const double limite = limite_dei_pesi(784, {64, 12, 10});
    ASSERT_GT(limite, 2.0);
    rete.layers[2].percettroni[3].pesi[5] = limite - 1.0 / 64;
    confronta_in_squadra(rete, dataset_misto(), 2, taglie);
}

TEST_P(SquadraSuOgniInsieme, UnValoreOltreIlLimiteAMetaEpocaPassaLaManoAlPercorsoSemplice) {
    // Output weights +limite and -limite on two equal perceptrons cancel exactly. Perceptron 2
    // sees a patch of pixels: while the patch is lit the output is exactly 1.0, the label's
    // target, and nothing learns; the first sample without it pushes -limite beyond the bound.
    ReteNeurale rete = rete_di_prova({64, 1}, 784, 5);
    const double limite = limite_dei_pesi(784, {64, 1});
    auto& primo = rete.layers[0].percettroni;
    primo[1] = primo[0];
    primo[2].pesi.assign(784, 0.0);
    for (int i = 0; i < 20; ++i) primo[2].pesi[300 + i] = 10.0;
    primo[2].bias = -5.0;
    Percettrone& uscita = rete.layers[1].percettroni[0];
    uscita.pesi.assign(64, 0.0);
    uscita.pesi[0] = limite;
    uscita.pesi[1] = -limite;
    uscita.pesi[2] = 40.0;
    uscita.bias = 0.0;
    Dataset dataset;
    for (int s = 0; s < 12; ++s) {
        Immagine campione = campione_di_prova(s < 5 ? 0 : 1, s);
        std::fill(campione.pixel + 300, campione.pixel + 320, s < 5 ? 255 : 0);
        dataset.immagini.push_back(campione);
    }
    for (int32_t n : {2, 3, 8}) {
        SCOPED_TRACE(n);
        const SquadraForzata squadra({.membri = n, .a_tempo = false});
        ReteNeurale copia = rete;
        StatoSquadra stato;
        EXPECT_EQ(addestra_con_squadra(copia, campioni_di(dataset), LRE, stato).campioni, 6u);
    }
    confronta_in_squadra(rete, dataset, 2, {2, 3, 8}, {0}, true);
}

// With no size forced the team measures its own: after the engine's proof, a stretch of samples
// for each size it tries, then the rest of the epoch with the fastest, and the next epoch with
// that one. However the measurement goes on a busy machine, the bits are the plain path's.
TEST(Squadra, LaTagliaMisurataSullaMacchinaDaGliStessiBit) {
    const auto dataset = primi_campioni_mnist(CLASSIFICATORE_SORGENTI "/mnist", 1500);
    if (!dataset) GTEST_SKIP() << "manca mnist/ (scripts/get-mnist)";
    const ReteNeurale rete = rete_di_prova({64, 40, 10}, 784, 77);
    const Corsa atteso = allena(rete, *dataset, 2, addestra_semplice);
    const int32_t cpu = processori_utilizzabili();
    // The caller's cap on threads bounds the sizes measured; a cap of 1 runs no team.
    for (const int32_t fili : {0, 2, 1}) {
        SCOPED_TRACE(testing::Message() << fili << " fili");
        // Layer 0's 8 lines, the CPUs and the cap.
        const int32_t tetto = std::min(fili > 0 ? std::min(cpu, fili) : cpu, 8);
        ReteNeurale copia = rete;
        StatoSquadra stato;
        stato.fili = fili;
        for (int epoca = 0; epoca < 2; ++epoca) {
            SCOPED_TRACE(epoca);
            EXPECT_EQ(addestra_con_squadra(copia, campioni_di(*dataset), LRE, stato).campioni, 1500u);
            EXPECT_EQ(stato.tetto_misurato, tetto >= 2 ? tetto : 0);
            EXPECT_LE(stato.membri_scelti, tetto);
            // The engine after the measurement, or the team of the size chosen, ends the epoch.
            EXPECT_TRUE(stato.membri_ultima_squadra == 1 ||
                        (stato.membri_ultima_squadra == stato.membri_scelti && tetto >= 2))
                << stato.membri_ultima_squadra << " membri, " << stato.membri_scelti << " scelti";
        }
        EXPECT_EQ(primo_diverso(bit_della_rete(copia), atteso.bit), -1);
    }
}

TEST(Squadra, IProcessoriUtilizzabiliSonoAlmenoUno) {
    const int32_t processori = processori_utilizzabili();
    EXPECT_GE(processori, 1);
    cpu_set_t insieme;
    ASSERT_EQ(sched_getaffinity(0, sizeof insieme, &insieme), 0);
    EXPECT_LE(processori, CPU_COUNT(&insieme));
}

// The quota is the least of the cgroup's own and of every cgroup above it, rounded up to whole
// CPUs; a level without cpu.max, with "max" or with a line it can't read limits nothing.
TEST(Squadra, LaQuotaDelCgroupELaMinoreLungoLaGerarchia) {
    struct Caso {
        const char* riga_cgroup;
        const char* radice;  // cpu.max of each level, "" for none: /, /a, /a/b
        const char* a;
        const char* b;
        int32_t attesi;
    } casi[] = {
        {"0::/a/b", "", "", "", 0},
        {"0::/a/b", "", "max 100000", "200000 100000", 2},
        {"0::/a/b", "", "300000 100000", "150000 100000", 2},
        {"0::/a/b", "", "100000 100000", "max 100000", 1},
        {"0::/a/b", "", "", "50000 100000", 1},
        {"0::/a/b", "", "200000 100000", "abc 100000", 2},
        {"0::/a/b", "", "400000 0", "-5 100000", 0},
        {"0::/a/b", "100000 100000", "", "", 1},
        {"0::/a", "", "700000 100000", "100000 100000", 7},
        {"0::/", "300000 100000", "", "", 3},
        {"1:cpu:/a/b", "", "", "100000 100000", 0},
        {"0::a/b", "", "", "100000 100000", 0},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(testing::Message() << caso.riga_cgroup << " | " << caso.radice << " | "
                                        << caso.a << " | " << caso.b);
        CartellaTemporanea cartella;
        std::filesystem::create_directories(cartella.percorso / "a" / "b");
        const std::pair<const char*, const char*> livelli[] = {
            {"cpu.max", caso.radice}, {"a/cpu.max", caso.a}, {"a/b/cpu.max", caso.b}};
        for (const auto& [nome, riga] : livelli)
            if (*riga) {
                const std::string testo = std::string(riga) + "\n";
                scrivi_file(cartella / nome, {testo.begin(), testo.end()});
            }
        const std::string testo = std::string("1:cpu:/altro\n") + caso.riga_cgroup + "\n";
        scrivi_file(cartella / "cgroup", {testo.begin(), testo.end()});
        EXPECT_EQ(quota_del_cgroup(cartella.percorso.string(), cartella / "cgroup"), caso.attesi);
    }
    CartellaTemporanea vuota;
    EXPECT_EQ(quota_del_cgroup(vuota.percorso.string(), vuota / "manca"), 0);
}

namespace {

std::vector<uint64_t> bit_di(const Valori& valori) {
    std::vector<uint64_t> bit(valori.size());
    std::memcpy(bit.data(), valori.data(), valori.size() * sizeof(double));
    return bit;
}

}  // namespace

// A layer's sums paused at the boundaries of the members' slices and taken up again must be
// espandi_e_avanti()'s bits, on every path: 13 tiles take the kernel's groups of 8, 4 and 1.
TEST_P(SquadraSuOgniInsieme, SommePerTrattiDannoIBitDiUnaSolaPassata) {
    const Istruzioni istruzioni = GetParam();
    const NucleiMotore& nuclei = nuclei_attivi();
    const int32_t V = nuclei.corsie, tessere = 13, righe = 6 * V;
    std::srand(11);
    auto casuale = [] { return (std::rand() % 2001 - 1000) / 37.0; };
    Valori pesi(static_cast<size_t>(tessere) * righe * V), bias(tessere * V), uscite(righe);
    for (double& peso : pesi) peso = casuale() * 1e-3;
    for (double& b : bias) b = casuale();
    for (double& u : uscite) u = casuale() / 30.0;
    uscite[V] = -0.0;
    Valori espanse_attese(righe / nuclei.gruppo * V), z_atteso(tessere * V);
    nuclei.espandi_e_avanti(uscite.data(), espanse_attese.data(), pesi.data(), righe, tessere,
                            bias.data(), z_atteso.data());
    for (const std::vector<int32_t>& confini :
         {std::vector<int32_t>{0, 6}, {0, 1, 6}, {0, 2, 3, 5, 6}, {0, 1, 2, 3, 4, 5, 6}}) {
        SCOPED_TRACE(testing::Message() << nome_istruzioni(istruzioni) << ", " << confini.size() - 1
                                        << " tratti");
        Valori espanse(espanse_attese.size()), somme(tessere * V, 0.0), z(tessere * V);
        for (size_t i = 0; i + 1 < confini.size(); ++i)
            nuclei.espandi_e_avanti_tratto(uscite.data(), espanse.data(), pesi.data(), righe,
                                           tessere, confini[i] * V, confini[i + 1] * V,
                                           somme.data());
        for (size_t k = 0; k < z.size(); ++k) z[k] = bias[k] + somme[k];
        EXPECT_EQ(primo_diverso(bit_di(z), bit_di(z_atteso)), -1);
        EXPECT_EQ(primo_diverso(bit_di(espanse), bit_di(espanse_attese)), -1);
    }
}

// The back-propagated sums taken in runs of tiles, ascending, must give indietro_e_correggi()'s
// sums and corrected weights, on every path.
TEST_P(SquadraSuOgniInsieme, SommeIndietroPerTrattiDannoIBitDiUnaSolaPassata) {
    const Istruzioni istruzioni = GetParam();
    const NucleiMotore& nuclei = nuclei_attivi();
    const int32_t V = nuclei.corsie, tessere = 13, righe = 3 * V;
    std::srand(12);
    auto casuale = [] { return (std::rand() % 2001 - 1000) / 37.0; };
    Valori pesi(static_cast<size_t>(tessere) * righe * V), delta(tessere * V);
    Valori espanse(righe / nuclei.gruppo * V);
    for (double& peso : pesi) peso = casuale() * 1e-3;
    for (double& d : delta) d = casuale() * 1e-2;
    for (double& e : espanse) e = casuale() / 30.0;
    Valori pesi_attesi = pesi, somme_attese(righe);
    nuclei.indietro_e_correggi(pesi_attesi.data(), righe, tessere, espanse.data(),
                               delta.data(), somme_attese.data(), LRE);
    for (const std::vector<int32_t>& tratti :
         {std::vector<int32_t>{13}, {1, 12}, {5, 4, 4}, {2, 2, 2, 2, 2, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << nome_istruzioni(istruzioni) << ", " << tratti.size()
                                        << " tratti");
        Valori corretti = pesi, somme(righe, 0.0);
        int32_t prima = 0;
        for (int32_t quante : tratti) {
            nuclei.indietro_e_correggi_tratto(
                corretti.data() + static_cast<size_t>(prima) * righe * V, righe, quante,
                espanse.data(), delta.data() + prima * V, somme.data(), LRE);
            prima += quante;
        }
        EXPECT_EQ(primo_diverso(bit_di(somme), bit_di(somme_attese)), -1);
        EXPECT_EQ(primo_diverso(bit_di(corretti), bit_di(pesi_attesi)), -1);
    }
}

// The same rows corrected and then read in two passes (correggi_tessere(), then
// espandi_e_avanti_tratto() over runs of rows), or in one (correggi_e_avanti_tratto() over the
// same runs): the same sums, weights and inputs in mixed form, on every path. 13 tiles take the
// kernels' groups of 8, 4 and 1.
TEST_P(SquadraSuOgniInsieme, LaCorrezioneNellaPassataInAvantiDaIBitDiDuePassate) {
    const Istruzioni istruzioni = GetParam();
    const NucleiMotore& nuclei = nuclei_attivi();
    const int32_t V = nuclei.corsie, tessere = 13, righe = 6 * V;
    std::srand(13);
    auto casuale = [] { return (std::rand() % 2001 - 1000) / 37.0; };
    Valori pesi(static_cast<size_t>(tessere) * righe * V), delta(tessere * V), uscite(righe);
    Valori espanse_prima(righe / nuclei.gruppo * V);
    for (double& peso : pesi) peso = casuale() * 1e-3;
    for (double& d : delta) d = casuale() * 1e-2;
    for (double& u : uscite) u = casuale() / 30.0;
    for (double& e : espanse_prima) e = casuale() / 30.0;
    uscite[V] = -0.0;
    delta[3] = -0.0;
    for (const std::vector<int32_t>& confini :
         {std::vector<int32_t>{0, 6}, {0, 1, 6}, {0, 2, 3, 5, 6}, {0, 1, 2, 3, 4, 5, 6}}) {
        SCOPED_TRACE(testing::Message() << nome_istruzioni(istruzioni) << ", " << confini.size() - 1
                                        << " tratti");
        Valori pesi_attesi = pesi, espanse_attese(espanse_prima.size()), somme_attese(tessere * V);
        nuclei.correggi_tessere(pesi_attesi.data(), righe, tessere, espanse_prima.data(),
                                delta.data(), LRE);
        Valori corretti = pesi, espanse(espanse_prima.size()), somme(tessere * V, 0.0);
        for (size_t i = 0; i + 1 < confini.size(); ++i) {
            const int32_t da = confini[i] * V, a = confini[i + 1] * V;
            nuclei.espandi_e_avanti_tratto(uscite.data(), espanse_attese.data(), pesi_attesi.data(),
                                           righe, tessere, da, a, somme_attese.data());
            nuclei.correggi_e_avanti_tratto(uscite.data(), espanse.data(), espanse_prima.data(),
                                            corretti.data(), righe, tessere, da, a, delta.data(),
                                            somme.data(), LRE);
        }
        EXPECT_EQ(primo_diverso(bit_di(somme), bit_di(somme_attese)), -1);
        EXPECT_EQ(primo_diverso(bit_di(corretti), bit_di(pesi_attesi)), -1);
        EXPECT_EQ(primo_diverso(bit_di(espanse), bit_di(espanse_attese)), -1);
    }
}

// Each member's slice of a split layer fills whole cache lines of the shared rows, from a line's
// start, and the slices cover the layer in order; every member owns some of layer 0. Widths
// that leave a short last line, teams larger than layer 0 has lines, even and unequal shares.
TEST_P(SquadraSuOgniInsieme, LeFetteSonoLineeIntereDelleRigheCondivise) {
    const Istruzioni istruzioni = GetParam();
    const NucleiMotore& nuclei = nuclei_attivi();
    const int32_t V = nuclei.corsie;
    const struct {
        std::vector<int32_t> larghezze;
        int32_t membri;
    } casi[] = {
        {{256, 230, 205, 10}, 8}, {{70, 33, 9, 10}, 5}, {{17, 17, 17}, 8}, {{24, 100, 10}, 3},
    };
    for (const auto& caso : casi) for (const bool per_quote : {false, true}) {
        SCOPED_TRACE(testing::Message() << nome_istruzioni(istruzioni) << ", " << caso.membri
                                        << " membri, " << caso.larghezze[0] << " nel primo"
                                        << (per_quote ? ", per quote" : ""));
        squadra::Piano piano;
        piano.nuclei = &nuclei;
        // The last member's share is a hundredth of the first's.
        if (per_quote)
            for (int32_t m = 0; m < caso.membri; ++m) piano.quote.push_back(1.0 - 0.99 * m / (caso.membri - 1));
        ASSERT_TRUE(squadra::prepara_piano(rete_di_prova(caso.larghezze, 100, 9), caso.membri, 0, piano));
        EXPECT_EQ(piano.membri, membri_attesi(caso.membri, caso.larghezze[0]));
        for (int32_t l = 0; l < piano.condiviso; ++l) {
            int32_t fine = 0;
            for (int32_t m = 0; m < piano.membri; ++m) {
                const squadra::Fetta fetta = piano.fette[l][m];
                EXPECT_EQ(fetta.prima, fine) << "layer " << l << ", membro " << m;
                if (fetta.quante > 0) {
                    EXPECT_EQ(fetta.primo_percettrone(V) % squadra::valori_per_linea, 0)
                        << "layer " << l << ", membro " << m;
                }
                if (l == 0) {
                    EXPECT_GT(fetta.quante, 0) << "membro " << m;
                }
                fine = fetta.prima + fetta.quante;
            }
            EXPECT_EQ(fine, piano.tessere(l)) << "layer " << l;
        }
    }
}
