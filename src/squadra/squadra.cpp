#include "squadra/squadra.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "macchina/orologio.h"
#include "macchina/processori.h"
#include "motore/scelta_nuclei.h"
#include "numerica/vie.h"
#include "passi/limite.h"
#include "squadra/membro.h"

namespace classificatore {

namespace {

using namespace squadra;

void lavora(Comune& comune, int32_t indice) {
    const InsiemeForzato via(esponenziale_per_insieme, comune.piano.via);  // the caller's way
    Membro membro;
    membro.comune = &comune;
    membro.indice = indice;
    try {
        if (!impacchetta_membro(membro)) comune.guasto.store(true);
    } catch (const std::exception&) {  // no memory: the engine or the plain path goes on
        comune.guasto.store(true);
    }
    pubblica(comune.segnali[indice], 1);
    for (int32_t m = 0; m < comune.piano.membri; ++m)
        if (m != indice) attendi(comune.segnali[m], 1);
    if (comune.guasto.load()) return;
    size_t fatti = 0;
    while (fatti < comune.campioni.numero && allena_membro(membro, fatti)) ++fatti;
    completa(membro);
    restituisci_membro(membro, *comune.rete);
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

}  // namespace

SquadraForzata::SquadraForzata(const OpzioniSquadra& opzioni) : prima_(opzioni_forzate) {
    opzioni_forzate = opzioni;
}
SquadraForzata::~SquadraForzata() { opzioni_forzate = prima_; }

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
    comune.piano.ingresso_massimo = ingresso_massimo(resto);
    comune.piano.via = esponenziale_per_insieme.in_uso();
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
