// Tests run once per instruction set, by parameter: the fixture forces the set's body in its room
// for as long as the test runs (an InsiemeForzato, so that a failed assertion leaves nothing
// forced for the tests after it) and skips a set this build or this processor lacks. And the one
// harness that holds the engine and the team to the plain epoch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classificatore/dataset/campioni.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "classificatore/programma/addestramento.h"
#include "macchina/insiemi.h"
#include "motore/scelta_nuclei.h"
#include "numerica/vie.h"
#include "squadra/squadra.h"

using namespace classificatore;

template <class Corpo, const Corpi<Corpo>& corpi>
class PerInsieme : public testing::TestWithParam<Istruzioni> {
  protected:
    void SetUp() override {
        forzato_.emplace(corpi, GetParam());
        if (forzato_->riuscito()) return;
        const char* nome = nome_istruzioni(GetParam());
        if (!corpi.costruito(GetParam()))
            GTEST_SKIP() << nome << ": questa build non ne compila il corpo";
        GTEST_SKIP() << nome << ": questo processore non lo esegue";
    }
    void TearDown() override { forzato_.reset(); }

  private:
    std::optional<InsiemeForzato<Corpo>> forzato_;
};

// A suite on the engine's kernels of each set, and one on each way of the exponential.
using PerNuclei = PerInsieme<NucleiMotore, nuclei_per_insieme>;
using PerViaEsponenziale = PerInsieme<CorpoEsponenziale, esponenziale_per_insieme>;

// Every instruction set of macchina/istruzioni.h, for INSTANTIATE_TEST_SUITE_P, with its name.
inline std::vector<Istruzioni> tutte_le_istruzioni() {
    std::vector<Istruzioni> tutte;
    for (size_t i = 0; i < quante_istruzioni; ++i) tutte.push_back(static_cast<Istruzioni>(i));
    return tutte;
}
inline const auto ogni_insieme = testing::ValuesIn(tutte_le_istruzioni());
inline std::string nome_del_nucleo(const testing::TestParamInfo<Istruzioni>& prova) {
    return nome_istruzioni(prova.param);
}
inline std::string nome_della_via(const testing::TestParamInfo<Istruzioni>& prova) {
    return nome_via_esponenziale(prova.param);
}

// The accuracy lines and the weights' bits of a training run.
struct Corsa {
    std::string righe;
    std::vector<uint64_t> bit;
};

using Epoca = bool (*)(ReteNeurale&, const Dataset&);

// A copy of the network trained for `epoche` epochs; addestra() keeps one state across them, as
// the program's epochs do, and *membri gets the size of the team that trained the first.
Corsa allena(ReteNeurale rete, const Dataset& dataset, int epoche, Epoca epoca,
             int32_t* membri = nullptr);

// Every path equals the plain one: copies of the network trained with addestra_semplice() and
// with addestra() under each of these team options (the automatic ones: the engine on a small
// dataset), on the kernels forced now, give the same lines and bits. Returns the size of the team
// that trained the first epoch of each.
std::vector<int32_t> confronta_con_il_semplice(const ReteNeurale& rete, const Dataset& dataset,
                                               int epoche,
                                               const std::vector<OpzioniSquadra>& squadre = {{}});

// Samples of float64 values, `ingressi` a sample one after the other, and their labels.
struct CampioniDiValori {
    std::vector<double> valori;
    std::vector<uint8_t> label;
    int32_t ingressi = 0;
    Campioni campioni() const;  // a view of them, from campioni_da()
};

// numero samples of `ingressi` values drawn by a generator of the tests' own (the same on every
// machine) from -scala to scala, about a fifth of them +0.0 and -0.0, labels below classi.
CampioniDiValori valori_a_caso(size_t numero, int32_t ingressi, int32_t classi, double scala, uint64_t seme);
// The samples of a dataset whose labels are below classi, each pixel as the value pixel / 255.0.
CampioniDiValori valori_dei_pixel(const Dataset& dataset, int32_t classi);

// A copy of the network trained for `epoche` epochs on samples of values at rate tasso by the
// plain arithmetic, written here from the public per-sample functions: sigmoide() with layer 0
// reading the values, elabora_gradienti(), correggi_pesi_percettrone_double() and, for layer 0,
// each weight made tasso * (value * delta) + weight and its bias tasso * delta + bias. Its lines are the epochs' counts.
Corsa allena_semplice(ReteNeurale rete, const CampioniDiValori& valori, int epoche, double tasso);
// The same by the library's epoca_di_addestramento(), one state across the epochs; *membri gets
// the size of the team that trained the first.
Corsa allena(ReteNeurale rete, const Campioni& campioni, int epoche, double tasso,
             int32_t* membri = nullptr);

// confronta_con_il_semplice() for samples of values, against allena_semplice().
std::vector<int32_t> confronta_con_il_semplice(const ReteNeurale& rete, const CampioniDiValori& valori,
                                               int epoche, double tasso,
                                               const std::vector<OpzioniSquadra>& squadre = {{}});
