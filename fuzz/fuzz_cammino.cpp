// Fuzz target of the walk over a network read from a file. The bytes are a weight file; the bytes
// after the network, zero-padded to 785, are a sample (label first, then the pixels). A network
// that loads is either walked - forward pass, back-propagation, correction, then one training
// epoch on the sample alone - or refused by every step and left untouched. When the bytes after
// the network hold more whole samples, an epoch over them (up to four) must also match the
// separate steps taken sample by sample, so that whatever addestra carries from one sample to the
// next is checked too, by the training engine and by a team of threads.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comune.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/network/forma.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/correzione.h"
#include "classificatore/programma/gradienti.h"
#include "classificatore/programma/sigmoidi.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "squadra/squadra.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

bool conforme(const ReteNeurale& rete, const TabellaLayer& tabella) {
    if (tabella.size() != rete.layers.size()) return false;
    for (size_t l = 0; l < tabella.size(); ++l)
        if (tabella[l].size() != rete.layers[l].percettroni.size()) return false;
    return true;
}

// A network that can't be walked: no step may use it or change it.
void rifiutata(ReteNeurale& rete, const Immagine& campione) {
    const auto prima = impronta(rete);
    VERIFICA(elabora_sigmoidi(rete, campione).empty());
    const TabellaLayer tabella = tabella_per(rete);
    VERIFICA(elabora_gradienti(rete, campione.label, tabella).empty());
    aggiorna_pesi(rete, tabella, tabella, campione);
    VERIFICA(impronta(rete) == prima);
    VERIFICA(!addestra(rete, Dataset{{campione}}));
    VERIFICA(impronta(rete) == prima);
}

void percorsa(ReteNeurale& rete, const Immagine& campione) {
    ReteNeurale per_epoca = rete;

    const TabellaLayer A = elabora_sigmoidi(rete, campione);
    VERIFICA(conforme(rete, A));
    for (const auto& riga : A)
        for (double y : riga) VERIFICA(std::isnan(y) || (y >= 0.0 && y <= 1.0));
    const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
    VERIFICA(conforme(rete, D));

    // Tables that don't fit are refused and change nothing.
    TabellaLayer corta = A;
    corta.pop_back();
    const auto prima = impronta(rete);
    aggiorna_pesi(rete, corta, D, campione);
    aggiorna_pesi(rete, A, corta, campione);
    VERIFICA(impronta(rete) == prima);

    aggiorna_pesi(rete, A, D, campione);
    VERIFICA(!difetto_di_forma(rete));

    // One epoch on the sample alone is the same walk: the same prediction, the same bits.
    TabellaLayer uscita = A;
    const bool giusta = previsione_softmax(uscita.back()) == campione.label;
    VERIFICA(addestra(per_epoca, Dataset{{campione}}) == giusta);
    VERIFICA(impronta(per_epoca) == impronta(rete));
}

// The epoch over the samples must equal, bit for bit, the steps of each sample in turn.
void epoca(const ReteNeurale& rete, const std::vector<Immagine>& campioni) {
    ReteNeurale passo_per_passo = rete;
    size_t corrette = 0;
    for (const Immagine& campione : campioni) {
        const TabellaLayer A = elabora_sigmoidi(passo_per_passo, campione);
        TabellaLayer uscita = A;
        if (previsione_softmax(uscita.back()) == campione.label) ++corrette;
        const TabellaLayer D = elabora_gradienti(passo_per_passo, campione.label, A);
        aggiorna_pesi(passo_per_passo, A, D, campione);
    }
    ReteNeurale per_epoca = rete;
    VERIFICA(addestra(per_epoca, Dataset{campioni}) == (corrette == campioni.size()));
    VERIFICA(impronta(per_epoca) == impronta(passo_per_passo));
    // And so must the team, whatever its size and the layers it splits; the first sample's label
    // picks them.
    const int32_t scelta = campioni[0].label;
    ReteNeurale in_squadra = rete;
    {
        const SquadraForzata squadra({2 + scelta % 4, 1 + scelta / 4 % 3, false, -1});
        VERIFICA(addestra(in_squadra, Dataset{campioni}) == (corrette == campioni.size()));
    }
    VERIFICA(impronta(in_squadra) == impronta(passo_per_passo));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione) {
    Risultato<ReteNeurale> letta = decodifica_rete({dati, dimensione});
    if (!letta) return 0;
    ReteNeurale& rete = *letta;

    const size_t usati = codifica_rete(rete).size();
    Immagine campione{};
    const size_t byte_campione = std::min(sizeof campione, dimensione - usati);
    std::memcpy(&campione, dati + usati, byte_campione);

    if (difetto_di_forma(rete)) {
        rifiutata(rete, campione);
        return 0;
    }
    std::vector<Immagine> campioni;
    for (size_t da = usati; da + sizeof campione <= dimensione && campioni.size() < 4; da += sizeof campione) {
        campioni.emplace_back();
        std::memcpy(&campioni.back(), dati + da, sizeof campione);
    }
    if (campioni.size() >= 2) epoca(rete, campioni);
    percorsa(rete, campione);
    return 0;
}
