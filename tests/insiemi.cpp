/*
 * Checks that the library's training gives exactly what a plain one gives, whatever team of
 * threads runs it. A reference is trained once, then a copy of the same network is trained under
 * each team option, and the printed or composed lines and the bits of the weights and biases must
 * agree. There are two routes to this: a Dataset of pixels, whose lines are captured from standard
 * output, and CampioniDiValori, doubles with a learning rate, whose lines are built here. Since
 * bits are compared, the order and grouping of the floating-point operations matter. Each
 * comparison returns the team sizes seen, for the caller to check.
 */
#include "insiemi.h"

#include <string>

#include "aiuti.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/programma/gradienti.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "epoca/stampata.h"

// The network is taken by value, so that each run starts from the same weights. The library's
// addestra is recognised by its address and run through addestra_epoca instead, with one state
// kept across the epochs, because the team's size is read from that state; membri is therefore
// meaningful with addestra alone.
Corsa allena(ReteNeurale rete, const Dataset& dataset, int epoche, Epoca epoca, int32_t* membri) {
    testing::internal::CaptureStdout();
    StatoAddestramento stato;
    for (int e = 0; e < epoche; ++e) {
        if (epoca == addestra)
            addestra_epoca(rete, dataset, stato);
        else
            epoca(rete, dataset);
        if (membri && e == 0) *membri = stato.membri_ultima_squadra();
    }
    return {testing::internal::GetCapturedStdout(), bit_della_rete(rete)};
}

namespace {

// Under each of the team options in turn, a copy trained by allena_con(&membri) gives the lines
// and bits of `atteso`; the size of the team that trained the first epoch of each.
template <class Allena>
std::vector<int32_t> confronta_squadre(const Corsa& atteso, const std::vector<OpzioniSquadra>& squadre,
                                       Allena allena_con) {
    std::vector<int32_t> membri;
    for (const OpzioniSquadra& opzioni : squadre) {
        SCOPED_TRACE(testing::Message() << opzioni.membri << " membri, condiviso dal layer "
                                        << opzioni.primo_condiviso);
        // Lives for one turn of the loop, so the training must run inside the same turn, before it
        // is destroyed.
        const SquadraForzata squadra(opzioni);
        // Stays 0 when no epoch is run.
        int32_t visti = 0;
        const Corsa ottenuto = allena_con(&visti);
        EXPECT_EQ(ottenuto.righe, atteso.righe);
        EXPECT_EQ(primo_diverso(ottenuto.bit, atteso.bit), -1);
        membri.push_back(visti);
    }
    return membri;
}

}  // namespace

std::vector<int32_t> confronta_con_il_semplice(const ReteNeurale& rete, const Dataset& dataset,
                                               int epoche,
                                               const std::vector<OpzioniSquadra>& squadre) {
    // The reference is trained while the arguments are evaluated, before confronta_squadre sets
    // the first team option.
    return confronta_squadre(allena(rete, dataset, epoche, addestra_semplice), squadre,
                             [&](int32_t* visti) { return allena(rete, dataset, epoche, addestra, visti); });
}

Campioni CampioniDiValori::campioni() const {
    auto campioni = campioni_da(std::span<const double>(valori), std::span<const uint8_t>(label),
                                ingressi);
    EXPECT_TRUE(campioni) << campioni.errore().messaggio();
    // EXPECT_TRUE marks the test as failed but doesn't stop it, so an empty set is returned rather
    // than reading a value that isn't there.
    return campioni ? *campioni : Campioni{};
}

CampioniDiValori valori_a_caso(size_t numero, int32_t ingressi, int32_t classi, double scala, uint64_t seme) {
    CampioniDiValori esito;
    esito.ingressi = ingressi;
    uint64_t stato = seme * 0x9E3779B97F4A7C15u + 1;
    const auto prossimo = [&stato] {  // a 64-bit linear congruential generator, top bits
        // Unsigned arithmetic wraps by definition, so a seed gives the same values on every
        // platform. The low bits of such a generator repeat after short periods; the shift drops
        // 11 of them and leaves 53, which a double holds exactly.
        stato = stato * 6364136223846793005u + 1442695040888963407u;
        return stato >> 11;
    };
    for (size_t i = 0; i < numero * static_cast<size_t>(ingressi); ++i) {
        const uint64_t estratto = prossimo();
        const double uniforme = static_cast<double>(estratto) / 9007199254740992.0;  // [0, 1)
        // About a tenth of the values are 0.0 and a tenth -0.0, whose sign shows when bits are
        // compared. The others spread from -scala to scala: uniforme 0.25 with scala 2 gives -1.
        switch (estratto % 10) {
            case 0: esito.valori.push_back(0.0); break;
            case 1: esito.valori.push_back(-0.0); break;
            default: esito.valori.push_back((2.0 * uniforme - 1.0) * scala);
        }
    }
    // Labels are drawn after the values, so classi doesn't alter the values a seed gives. It must
    // lie between 1 and 256 for the remainder to exist and fit the byte.
    for (size_t i = 0; i < numero; ++i)
        esito.label.push_back(static_cast<uint8_t>(prossimo() % static_cast<uint64_t>(classi)));
    return esito;
}

CampioniDiValori valori_dei_pixel(const Dataset& dataset, int32_t classi) {
    CampioniDiValori esito;
    esito.ingressi = numero_pixel;
    for (const Immagine& immagine : dataset.immagini) {
        // The sample is left out whole, pixels and label together, which keeps ingressi values for
        // each label. Of the ten samples of dataset_misto, 10 classes keep nine: the one labelled
        // 12 goes.
        if (immagine.label >= classi) continue;
        for (uint8_t pixel : immagine.pixel) esito.valori.push_back(pixel / 255.0);
        esito.label.push_back(immagine.label);
    }
    return esito;
}

// The reference, one sample at a time: activations forward, gradients for the whole network, then
// the corrections. The gradients are computed before any weight moves, so correcting one layer
// can't affect another's gradient for the same sample.
Corsa allena_semplice(ReteNeurale rete, const CampioniDiValori& valori, int epoche, double tasso) {
    Corsa corsa;
    TabellaLayer A = tabella_per(rete), D = tabella_per(rete);
    const auto F = static_cast<size_t>(valori.ingressi);
    for (int e = 0; e < epoche; ++e) {
        int64_t corrette = 0;
        for (size_t i = 0; i < valori.label.size(); ++i) {
            const std::span<const double> campione(valori.valori.data() + i * F, F);
            // Layers go in order because each one after the first reads the activations just
            // written for the one before.
            for (size_t l = 0; l < rete.layers.size(); ++l)
                for (size_t k = 0; k < rete.layers[l].percettroni.size(); ++k)
                    A[l][k] = sigmoide(l == 0 ? campione : std::span<const double>(A[l - 1]),
                                       rete.layers[l].percettroni[k]);
            D = elabora_gradienti(rete, valori.label[i], A);
            EXPECT_FALSE(D.empty());
            // A copy, so that the corrections below read the activations in A as the sigmoids left
            // them, whatever previsione_softmax does to its argument. The prediction counted is
            // the one made before this sample corrects the weights.
            std::vector<double> uscita = A.back();
            corrette += previsione_softmax(uscita) == valori.label[i];
            for (int32_t l = rete.numero_layer() - 1; l >= 1; --l)
                for (size_t k = 0; k < rete.layers[l].percettroni.size(); ++k)
                    correggi_pesi_percettrone_double(rete.layers[l].percettroni[k], l, A, D[l][k],
                                                     tasso);
            // The first layer is corrected by hand because its inputs are the sample's doubles and
            // not a row of A. The grouping tasso * (input * gradient) decides the rounding, and
            // another could change the last bit. With rate 0.5, input 0.2 and gradient -0.4, a
            // weight of 1 becomes 0.96.
            for (size_t k = 0; k < rete.layers[0].percettroni.size(); ++k) {
                Percettrone& percettrone = rete.layers[0].percettroni[k];
                for (size_t j = 0; j < percettrone.pesi.size(); ++j)
                    percettrone.pesi[j] = tasso * (campione[j] * D[0][k]) + percettrone.pesi[j];
                percettrone.bias = tasso * D[0][k] + percettrone.bias;
            }
        }
        // The text must match what the library's run composes in allena below, since the two are
        // compared as strings.
        corsa.righe += "corrette " + std::to_string(corrette) + "\n";
    }
    corsa.bit = bit_della_rete(rete);
    return corsa;
}

Corsa allena(ReteNeurale rete, const Campioni& campioni, int epoche, double tasso,
             int32_t* membri) {
    Corsa corsa;
    StatoAddestramento stato;
    for (int e = 0; e < epoche; ++e) {
        const auto conteggio = epoca_di_addestramento(rete, campioni, tasso, stato);
        EXPECT_TRUE(conteggio) << conteggio.errore().messaggio();
        // Without a count there is nothing to read, and the test has already failed; the lines
        // stay short of the reference's.
        if (!conteggio) break;
        corsa.righe += "corrette " + std::to_string(conteggio->corrette) + "\n";
        if (membri && e == 0) *membri = stato.membri_ultima_squadra();
    }
    corsa.bit = bit_della_rete(rete);
    return corsa;
}

std::vector<int32_t> confronta_con_il_semplice(const ReteNeurale& rete, const CampioniDiValori& valori,
                                               int epoche, double tasso,
                                               const std::vector<OpzioniSquadra>& squadre) {
    // Built once and used by each team's run, while allena copies the network anew every time.
    const Campioni campioni = valori.campioni();
    return confronta_squadre(allena_semplice(rete, valori, epoche, tasso), squadre,
                             [&](int32_t* visti) { return allena(rete, campioni, epoche, tasso, visti); });
}
