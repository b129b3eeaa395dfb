#include "insiemi.h"

#include "aiuti.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"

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

std::vector<int32_t> confronta_con_il_semplice(const ReteNeurale& rete, const Dataset& dataset,
                                               int epoche,
                                               const std::vector<OpzioniSquadra>& squadre) {
    const Corsa atteso = allena(rete, dataset, epoche, addestra_semplice);
    std::vector<int32_t> membri;
    for (const OpzioniSquadra& opzioni : squadre) {
        SCOPED_TRACE(testing::Message() << opzioni.membri << " membri, condiviso dal layer "
                                        << opzioni.primo_condiviso);
        const SquadraForzata squadra(opzioni);
        int32_t visti = 0;
        const Corsa ottenuto = allena(rete, dataset, epoche, addestra, &visti);
        EXPECT_EQ(ottenuto.righe, atteso.righe);
        EXPECT_EQ(primo_diverso(ottenuto.bit, atteso.bit), -1);
        membri.push_back(visti);
    }
    return membri;
}
