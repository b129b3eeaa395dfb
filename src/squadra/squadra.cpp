#include "squadra/squadra.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "macchina/orologio.h"
#include "macchina/processori.h"
#include "motore/scelta_nuclei.h"
#include "numerica/vie.h"
#include "passi/limite.h"
#include "squadra/membro.h"
#include "squadra/viva.h"

namespace classificatore {

namespace {

using namespace squadra;

// The member packs its copies; false when it can't (a value beyond the bound, no memory: the
// engine or the plain path goes on).
bool impacchetta_o_guasto(Membro& membro) {
    try {
        return impacchetta_membro(membro);
    } catch (const std::exception&) {
        return false;
    }
}

// Every member publishes the step, then waits for all the others to reach it.
void tutti_a(Comune& comune, int32_t indice, uint32_t passo) {
    pubblica(comune.segnali[indice], passo);
    for (int32_t m = 0; m < comune.piano.membri; ++m)
        if (m != indice) attendi(comune.segnali[m], passo);
}

void lavora(Comune& comune, int32_t indice) {
    const InsiemeForzato via(esponenziale_per_insieme, comune.piano.via);  // the caller's way
    Membro& membro = *(*comune.membri)[indice];
    membro.comune = &comune;
    membro.indice = indice;
    membro.attesa = 0;
    membro.tempi = {};
    membro.fase = -1;
    membro.in_attesa = {};
    if (!comune.tenute) {
        if (!impacchetta_o_guasto(membro)) comune.guasto.store(true);
    } else if (!(std::fabs(membro.maggiorante) <= comune.piano.limite) ||  // a bound for smaller inputs
               (comune.controlla && !coincide_membro(membro, *comune.rete))) {
        comune.diverse.store(true);
    }
    elenca_parte(membro, 0);  // the first two samples' lists, seen after step 1
    elenca_parte(membro, 1);
    tutti_a(comune, indice, 1);
    // Seen alike by every member after the wait, since no one sets it later (a member's failed
    // packing below may set guasto while another looks): a difference anywhere, and all pack again.
    if (comune.tenute && comune.diverse.load()) {
        if (!impacchetta_o_guasto(membro)) comune.guasto.store(true);
        tutti_a(comune, indice, 2);
    }
    if (comune.guasto.load()) return;
    size_t fatti = 0;
    const uint64_t inizio = adesso();
    while (fatti < comune.campioni.numero && allena_membro(membro, fatti)) ++fatti;
    const uint64_t fine = adesso();
    comune.lavoro[indice] = fine - inizio - membro.attesa;
    if (indice == 0)
        comune.ritmo_dopo_il_rodaggio =
            ritmo_dopo_il_rodaggio(comune.cessione, static_cast<int64_t>(fatti), fine);
    passa_a(membro, Fase::quante);
    comune.tempi[indice] = membro.tempi;
    completa(membro);
    restituisci_membro(membro, *comune.rete);
    if (indice == 0) comune.fatti = fatti;
}

void lavora_da_filo(void* comune, int32_t indice) { lavora(*static_cast<Comune*>(comune), indice); }

struct EsitoSquadra {
    EsitoMotore esito;
    bool riuscita = false;  // the team ran
    bool oltre_limite = false;
    int32_t membri = 0;
    double ritmo = 0.0;  // its ticks a sample after its warm-up; 0: too few samples to go by
    bool fredda = false;  // stopped on a cold start (Cessione::fredda)
    double ritardo = 0.0;  // behind the engine in the end, write-back included, in its samples
    std::vector<double> quote;  // the shares that would have balanced its members' work
    std::vector<TempiDelMembro> tempi;  // with CLASSIFICATORE_TEMPI
};

// The members' shares for the next plan, from those of this one (even: 1 each) and each member's
// ticks of work: a member that worked longer than the mean gets a share smaller in proportion,
// half-way from the old one, so that a measurement's noise moves the plan only in part, and
// within half and twice the mean.
std::vector<double> quote_misurate(const Piano& piano, const std::vector<uint64_t>& lavoro) {
    const size_t membri = lavoro.size();
    double media = 0.0;
    for (uint64_t tick : lavoro) media += static_cast<double>(tick) / static_cast<double>(membri);
    std::vector<double> quote(membri, 1.0);
    if (!(media > 0.0)) return quote;
    double somma = 0.0;
    for (size_t m = 0; m < membri; ++m) {
        const double prima = piano.quote.empty() ? 1.0 : piano.quote[m];
        const double lavorato = std::max(static_cast<double>(lavoro[m]), media / 4);
        quote[m] = prima * (1.0 + media / lavorato) / 2;
        somma += quote[m];
    }
    for (double& quota : quote) quota = std::clamp(quota * static_cast<double>(membri) / somma, 0.5, 2.0);
    return quote;
}

// The team on the samples; members 1.. are the living team's threads, member 0 is this one.
EsitoSquadra in_squadra(ReteNeurale& rete, const Campioni& campioni, Comune& comune,
                        SquadraViva& viva) {
    Piano& piano = comune.piano;
    comune.campioni = campioni;
    comune.rete = &rete;
    comune.segnali = std::make_unique<Segnale[]>(piano.membri);
    comune.lavoro.assign(piano.membri, 0);
    comune.tempi.assign(piano.membri, {});
    for (Valori& uscite : comune.uscite_primo) uscite.assign(piano.larghezze[0], 0.0);
    comune.uscite.resize(piano.condiviso);
    comune.delta.resize(piano.condiviso);
    for (auto& elenco : comune.elenchi) {
        elenco = std::make_unique<ParteDiElenco[]>(piano.membri);
        for (int32_t m = 0; m < piano.membri; ++m)
            elenco[m].righe.resize(piano.primo_pixel(m + 1) - piano.primo_pixel(m));
    }
    for (int32_t l = 1; l < piano.condiviso; ++l) {
        comune.uscite[l].assign(piano.larghezze[l], 0.0);
        if (l < piano.condiviso - 1) comune.delta[l].assign(piano.larghezze[l], 0.0);
    }
    EsitoSquadra esito;
    // No thread: nothing ran, and the engine or the plain path trains.
    if (!viva.sveglia(piano.membri, lavora_da_filo, &comune)) return esito;
    lavora(comune, 0);
    viva.attendi_fine();
    if (comune.guasto.load()) return esito;
    esito.riuscita = true;
    esito.esito = {comune.fatti, comune.corrette};
    esito.oltre_limite = comune.oltre_limite.load();
    esito.ritmo = comune.ritmo_dopo_il_rodaggio;
    esito.fredda = comune.cessione.fredda;
    try {
        esito.quote = quote_misurate(piano, comune.lavoro);
    } catch (const std::bad_alloc&) {  // the shares stay as they were: the samples are trained
    }
#if CLASSIFICATORE_TEMPI
    esito.tempi.swap(comune.tempi);
#endif
    return esito;
}

// --- When the team runs, and how large ---

// For the tests and the benchmarks, on this thread only.
thread_local OpzioniSquadra opzioni_forzate;

// The engine on the samples, told whether the records still hold what it wrote back last; then
// they do again if it trained them all (else the plain path writes the rest). With no samples it
// writes nothing, and what wrote the records last is unchanged.
EsitoMotore da_solo(ReteNeurale& rete, const Campioni& campioni, double tasso,
                    const NucleiMotore& nuclei, StatoSquadra& stato) {
    const EsitoMotore esito = addestra_con_motore(rete, campioni, tasso, nuclei, stato.riserva,
                                                  stato.invariata && stato.scritta_dal_motore);
    if (!campioni.vuoto()) stato.scritta_dal_motore = esito.campioni == campioni.numero;
    if (esito.campioni > 0) stato.scritta_dalla_squadra = false;
    return esito;
}

// The engine on the samples, its ticks per sample measured when they are enough to go by.
EsitoMotore da_solo_a_tempo(ReteNeurale& rete, const Campioni& campioni, double tasso,
                            const NucleiMotore& nuclei, StatoSquadra& stato) {
    const uint64_t inizio = adesso();
    const EsitoMotore esito = da_solo(rete, campioni, tasso, nuclei, stato);
    if (esito.campioni >= static_cast<size_t>(campioni_di_prova))
        stato.ritmo_da_solo =
            static_cast<double>(adesso() - inizio) / static_cast<double>(esito.campioni);
    return esito;
}

void aggiungi(EsitoMotore& esito, const EsitoMotore& parte) {
    esito.campioni += parte.campioni;
    esito.corrette += parte.corrette;
}

// A network of up to this many weights keeps its members' copies for the next call (the
// program's has 415,185), as the engine keeps its own (motore/impacchetta.cpp); a bigger one's are
// freed, not to hold on to their memory for the rest of the run.
constexpr int64_t pesi_da_tenere = int64_t{1} << 20;

int64_t pesi_di(const ReteNeurale& rete) {
    int64_t pesi = 0;
    for (const Layer& layer : rete.layers)
        for (const Percettrone& percettrone : layer.percettroni) pesi += percettrone.numero_pesi() + 1;
    return pesi;
}

// The members' copies for this call's plan: those kept when they are the same copies, the records
// checked against them unless the caller vouched for the records and the team wrote them last;
// else as many members as the plan has, to pack.
void prepara_copie(Comune& comune, RiservaSquadra& copie, bool garantite) {
    comune.tenute = copie.valide && stesse_copie(copie.piano, comune.piano);
    comune.controlla = !garantite;
    copie.valide = false;  // until this call's team writes them back whole
    if (copie.membri.size() < static_cast<size_t>(comune.piano.membri))
        copie.membri.resize(comune.piano.membri);
    for (int32_t m = 0; m < comune.piano.membri; ++m)
        if (!copie.membri[m]) copie.membri[m] = std::make_unique<Membro>();
    comune.membri = &copie.membri;
}

// A team of at most `membri` on the samples, split by the shares `quote` (planned evenly when
// they are not one a member); prova > 0 hands over to the engine as da_cedere() says, at the
// engine's pace `ritmo`, taking its margin from what the call has left (`margine`, in the
// engine's samples) and giving back what it fell behind. Not riuscita when no plan or no memory:
// nothing trained.
EsitoSquadra squadra_di(ReteNeurale& rete, const Campioni& campioni, double tasso,
                        const NucleiMotore& nuclei, int32_t membri, const OpzioniSquadra& scelte,
                        int64_t prova, double ritmo, double& margine, StatoSquadra& stato,
                        const std::vector<double>& quote = {}) {
    Comune comune;
    comune.piano.nuclei = &nuclei;
    comune.piano.tasso = tasso;
    comune.piano.ingresso_massimo = ingresso_massimo(campioni);
    comune.piano.via = esponenziale_per_insieme.in_uso();
    EsitoSquadra esito;
    try {
        comune.piano.quote = quote;
        if (!prepara_piano(rete, membri, scelte.primo_condiviso, comune.piano)) return {};
        comune.cessione = {.ritmo = ritmo,
                           .prova = prova,
                           .margine = std::min(margine, static_cast<double>(campioni_di_margine)),
                           .inizio = adesso()};
        comune.cedi_dopo = scelte.cedi_dopo;
        if (!stato.viva) stato.viva = std::make_unique<SquadraViva>();
        if (!stato.copie) stato.copie = std::make_unique<RiservaSquadra>();
        prepara_copie(comune, *stato.copie, stato.invariata && stato.scritta_dalla_squadra);
        if (!comune.tenute) stato.copie->piano = comune.piano;  // nothing may throw once trained
        esito = in_squadra(rete, campioni, comune, *stato.viva);
        if (prova > 0) {
            esito.ritardo = ritardo(comune.cessione, static_cast<int64_t>(esito.esito.campioni), adesso());
            margine -= std::max(esito.ritardo, 0.0);
        }
        // Whole in the records as in the members: the copies the next call may go on from.
        stato.scritta_dalla_squadra = esito.riuscita;
        stato.impacchettate += esito.riuscita && (!comune.tenute || comune.diverse.load());
        stato.copie->valide = esito.riuscita && pesi_di(rete) <= pesi_da_tenere;
        if (!stato.copie->valide) stato.copie.reset();
    } catch (const std::exception&) {  // no memory for the plan or what the members share
        return {};
    }
    esito.membri = comune.piano.membri;
    return esito;
}

// The most members this machine gives the team: the CPUs the process may use (affinity and
// cgroup quota), and no more than the caller's cap `fili` (0: none). Which of them pay is
// measured (misura_membri()).
int32_t membri_della_macchina(int32_t fili) {
    const int32_t cpu = processori_utilizzabili();
    return fili > 0 ? std::min(cpu, fili) : cpu;
}

// The sizes to measure, largest first: the most the machine and layer 0 allow, then three
// quarters, half and a quarter of it, at least 2 (0 past the last). On another processor the best
// was 8 of 15 CPUs; on this one 12 beat 8.
int32_t membri_da_provare(int32_t tetto, int32_t volta) {
    int32_t ultimi = 0;
    for (int32_t quarti = 4; quarti >= 1; --quarti) {
        const int32_t membri = tetto * quarti / 4;
        if (membri < 2 || membri == ultimi) continue;
        if (volta-- == 0) return membri;
        ultimi = membri;
    }
    return 0;
}

// The samples the engine trains at a time while the team's threads wake (sveglia_col_motore()):
// each call writes the records back, a few hundred microseconds.
constexpr size_t campioni_al_risveglio = 50;
// How long the threads stay warm for a measurement at most, in adesso()'s ticks (a second's
// fifth): its four sizes take a few tens of milliseconds, and the spell ends with it.
constexpr uint64_t tick_di_caldo = SquadraViva::riposo_normale / 5;

// Before a measurement, the team's threads woken (started when not alive) and kept spinning
// while the engine trains the next samples, until every one spins, or 1,000 samples, or a tenth
// of the call's: on a VM a vCPU idle for some 15 ms takes about 33 ms to run again, which the
// measurement's first size spent falling behind the engine (and a second start with it), and the
// epoch's team after the smaller sizes, which had left its other members idle, spent again. The
// engine trains those samples at its own pace. Returns false when a value went beyond the bound:
// the plain path goes on from there.
bool sveglia_col_motore(ReteNeurale& rete, Campioni& resto, double tasso, const NucleiMotore& nuclei,
                        int32_t tetto, StatoSquadra& stato, EsitoMotore& esito) {
    try {
        if (!stato.viva) stato.viva = std::make_unique<SquadraViva>();
    } catch (const std::bad_alloc&) {  // the team will find none either
        return true;
    }
    SquadraViva& viva = *stato.viva;
    if (!viva.tieni_caldi(tetto, adesso() + tick_di_caldo)) return true;  // the team's own start
    const size_t al_piu = std::min<size_t>(1000, resto.numero / 10);
    size_t fatti = 0;
    while (viva.caldi() < tetto - 1 && fatti < al_piu) {
        const size_t parte = std::min(campioni_al_risveglio, al_piu - fatti);
        const EsitoMotore motore = da_solo(rete, resto.parte(0, parte), tasso, nuclei, stato);
        aggiungi(esito, motore);
        resto = resto.parte(motore.campioni, resto.numero);
        fatti += motore.campioni;
        if (motore.campioni < parte) return false;
    }
    return true;
}

// The team's size measured on this machine: each size of membri_da_provare() trains the next
// stretch of campioni_di_misura samples, timed after its warm-up, and the fastest of those that
// did not give up is kept for the epochs to come. The start-up, a few milliseconds, is left out:
// it weighs a third of 500 samples but a hundredth of an epoch. A size that stopped on a cold
// start is tried again at once, once a call (`ripresa`). Each size takes its margin from the
// call's (`margine`), and none starts on less than margine_minimo. `provate` counts the sizes
// tried. Returns false when a value went beyond the bound: the plain path goes on from there.
// Needs the engine's pace.
bool misura_membri(ReteNeurale& rete, Campioni& resto, double tasso, const NucleiMotore& nuclei,
                   int32_t tetto, const OpzioniSquadra& scelte, StatoSquadra& stato,
                   EsitoMotore& esito, int32_t& provate, bool& ripresa, double& margine) {
    double migliore = 0.0;
    int32_t cedute = 0;
    stato.membri_scelti = 0;
    stato.ritmo_squadra = 0.0;
    for (int32_t volta = 0, membri; (membri = membri_da_provare(tetto, volta)) > 0; ++volta) {
        // What is left of the epoch must still hold the proof of the size chosen.
        if (resto.numero < static_cast<size_t>(campioni_di_misura + campioni_di_rodaggio + campioni_di_prova) ||
            margine < margine_minimo)
            break;
        stato.scritta_dal_motore = false;  // the members write the records back
        // Under the hand-over's rule: a size that falls behind the engine stops at once, so that
        // a busy host costs little more than the engine's time for as many samples.
        const EsitoSquadra prova = squadra_di(rete, resto.parte(0, campioni_di_misura), tasso, nuclei,
                                              membri, scelte, campioni_di_prova, stato.ritmo_da_solo,
                                              margine, stato);
        if (!prova.riuscita) break;
        aggiungi(esito, prova.esito);
        resto = resto.parte(prova.esito.campioni, resto.numero);
        if (prova.oltre_limite) return false;
        if (prova.fredda && !ripresa) {
            ripresa = true;
            --volta;  // the same size again
            continue;
        }
        ++provate;
        const bool ceduta = prova.esito.campioni < static_cast<size_t>(campioni_di_misura);
        if (!ceduta && prova.ritmo > 0.0 && (stato.membri_scelti == 0 || prova.ritmo < migliore)) {
            migliore = prova.ritmo;
            stato.membri_scelti = prova.membri;
        }
        // Two sizes that fell behind: the host is busy, and each further one would cost as much.
        if (ceduta && ++cedute == 2) break;
    }
    stato.ritmo_squadra = migliore;
    stato.tetto_misurato = tetto;
    return true;
}

}  // namespace

StatoSquadra::StatoSquadra() = default;
StatoSquadra::~StatoSquadra() = default;
StatoSquadra::StatoSquadra(StatoSquadra&&) noexcept = default;
StatoSquadra& StatoSquadra::operator=(StatoSquadra&&) noexcept = default;

SquadraForzata::SquadraForzata(const OpzioniSquadra& opzioni) : prima_(opzioni_forzate) {
    opzioni_forzate = opzioni;
}
SquadraForzata::~SquadraForzata() { opzioni_forzate = prima_; }

EsitoMotore addestra_con_squadra(ReteNeurale& rete, const Campioni& campioni, double tasso,
                                 StatoSquadra& stato) {
    stato.membri_ultima_squadra = 1;
    const OpzioniSquadra scelte = opzioni_forzate;
    const NucleiMotore& nuclei = nuclei_attivi();
    // A call too small for the team, or capped at one thread, asks nothing of the machine: the
    // CPUs are counted from files of /proc and /sys, which a call of one sample would feel.
    const bool piccolo = scelte.membri == 0 && campioni.numero < 2 * campioni_di_prova;
    if (piccolo || (scelte.membri == 0 && stato.fili == 1) || rete.numero_layer() < 2)
        return da_solo(rete, campioni, tasso, nuclei, stato);
    const int32_t tetto = scelte.membri > 0 ? scelte.membri
                                            : std::min(membri_della_macchina(stato.fili),
                                                       membri_possibili(rete, nuclei));
    if (tetto < 2 || !di_forma_adatta(rete, nuclei))
        return da_solo(rete, campioni, tasso, nuclei, stato);
    EsitoMotore esito;
    Campioni resto = campioni;
    bool ripresa = false;  // a team that stopped on a cold start was started again
    double margine = margine_della_chiamata(static_cast<int64_t>(campioni.numero));
    if (scelte.a_tempo && stato.ritmo_da_solo == 0.0) {
        const size_t prova = std::min(resto.numero, static_cast<size_t>(campioni_di_prova));
        aggiungi(esito, da_solo_a_tempo(rete, resto.parte(0, prova), tasso, nuclei, stato));
        if (esito.campioni < prova) return esito;  // beyond the bound: the plain path goes on
        resto = resto.parte(prova, resto.numero);
    }
    int32_t membri = tetto;
    if (scelte.membri == 0 && scelte.a_tempo && stato.ritmo_da_solo > 0.0) {
        // After a measurement that found no size faster than the engine, the engine alone for
        // 1, then 2 epochs before the next: a measurement the host's load makes fail costs a few
        // hundredths of an epoch (two sizes stopped by the hand-over's rule), and a host whose
        // load comes and goes gets its team back within three epochs.
        if (stato.epoche_senza_squadra > 0) {
            --stato.epoche_senza_squadra;
            aggiungi(esito, da_solo_a_tempo(rete, resto, tasso, nuclei, stato));
            return esito;
        }
        int32_t provate = 0;
        if (stato.membri_scelti == 0 || stato.tetto_misurato != tetto) {
            const bool misurata = sveglia_col_motore(rete, resto, tasso, nuclei, tetto, stato, esito) &&
                                  misura_membri(rete, resto, tasso, nuclei, tetto, scelte, stato, esito,
                                                provate, ripresa, margine);
            // The members the epoch's team leaves out sleep; those in it are spinning.
            if (stato.viva) stato.viva->lascia_raffreddare();
            if (!misurata) return esito;
        }
        if (stato.membri_scelti > 0) membri = stato.membri_scelti;
        // Every size tried gave up, or none beat the engine by the proof's margin, or the sizes
        // that stopped spent the call's margin before any was chosen: the engine trains the rest.
        // (Too few samples left to try any: the largest team, under the rule.)
        const bool nessuna = stato.membri_scelti == 0 && (provate > 0 || margine < margine_minimo);
        if (nessuna ||
            (stato.membri_scelti > 0 && stato.ritmo_squadra > stato.ritmo_da_solo * quota_di_prova)) {
            stato.membri_scelti = 0;
            stato.epoche_senza_squadra = stato.pausa_dopo_misura;
            stato.pausa_dopo_misura = 2;
            aggiungi(esito, da_solo_a_tempo(rete, resto, tasso, nuclei, stato));
            return esito;
        }
        if (stato.membri_scelti > 0) stato.pausa_dopo_misura = 1;
    }
    if (resto.vuoto()) return esito;
    const int64_t prova = scelte.a_tempo && stato.ritmo_da_solo > 0.0 ? campioni_di_prova : 0;
    // A size was chosen, but the sizes that stopped before it spent the call's margin: the engine
    // trains the rest, and the next call runs the size chosen.
    if (prova > 0 && margine < margine_minimo) {
        aggiungi(esito, da_solo_a_tempo(rete, resto, tasso, nuclei, stato));
        return esito;
    }
    const std::vector<double>& quote = !scelte.quote.empty() ? scelte.quote
                                       : scelte.bilancia     ? stato.quote
                                                             : std::vector<double>{};
    stato.scritta_dal_motore = false;  // the members write the records back
    EsitoSquadra squadra = squadra_di(rete, resto, tasso, nuclei, membri, scelte, prova,
                                      stato.ritmo_da_solo, margine, stato, quote);
    // Stopped on what may be a cold start: once a call, the team again at once on the rest, its
    // threads awake, on what is left of the call's margin.
    if (squadra.riuscita && squadra.fredda && !ripresa && !squadra.oltre_limite &&
        squadra.esito.campioni < resto.numero && margine >= margine_minimo) {
        ripresa = true;
        aggiungi(esito, squadra.esito);
        resto = resto.parte(squadra.esito.campioni, resto.numero);
        squadra = squadra_di(rete, resto, tasso, nuclei, membri, scelte, prova, stato.ritmo_da_solo,
                             margine, stato, quote);
    }
    if (squadra.riuscita) {
        if (squadra.esito.campioni == resto.numero) stato.membri_ultima_squadra = squadra.membri;
        // Re-planned between epochs by the speeds measured, over enough samples to go by.
        if (squadra.esito.campioni >= static_cast<size_t>(campioni_per_controllo))
            stato.quote.swap(squadra.quote);  // allocates nothing
        stato.tempi.swap(squadra.tempi);
        stato.campioni_dei_tempi = squadra.esito.campioni;
    }
    aggiungi(esito, squadra.esito);
    if (squadra.oltre_limite) return esito;  // the engine would refuse it too
    // Handed over before the end, too slow: other jobs took the CPUs it counted on, and the next
    // epoch measures its size again.
    if (squadra.esito.campioni < resto.numero && scelte.cedi_dopo < 0) stato.membri_scelti = 0;
    aggiungi(esito, da_solo_a_tempo(rete, resto.parte(squadra.esito.campioni, resto.numero), tasso,
                                    nuclei, stato));
    return esito;
}

}  // namespace classificatore
