// Samples per second of the plain epoch, of the training engine on every path this processor
// runs, of the engine's library epoch on the pixels and on the same inputs as float64 values
// (pixel / 255.0, on the widest path), and of the team at every size up to the CPUs the process
// may use (on the widest path), on the program's network shape. Before timing anything it trains
// the same network each way on a few hundred samples and refuses to report if any weight bit or
// printed line differs.
// Each benchmark is repeated, the repetitions of all of them interleaved at random, and the
// summary gives the median of each and the ratio of the medians.
//
//   build/bench/bench/bench_motore [campioni per iterazione] [opzioni di Google Benchmark]
//
// The MNIST test set comes from mnist/ in the working directory or in the source tree; without it
// the samples are made up, with MNIST's sparsity (a blob of ink on a black field).
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comune.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/dataset/dataset.h"
#include "classificatore/network/rete.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/training/addestramento.h"
#include "epoca/stampata.h"
#include "motore/motore.h"
#include "motore/scelta_nuclei.h"
#include "squadra/squadra.h"

using namespace classificatore;

namespace {

// About a fifth of the pixels lit, in a disc near the centre, like a handwritten digit.
Dataset inventato(int32_t quanti) {
    std::srand(7);
    Dataset dataset;
    dataset.immagini.resize(quanti);
    for (Immagine& campione : dataset.immagini) {
        campione.label = static_cast<uint8_t>(std::rand() % 10);
        const int cx = 10 + std::rand() % 8, cy = 10 + std::rand() % 8;
        for (int i = 0; i < 784; ++i) {
            const int dx = i % 28 - cx, dy = i / 28 - cy;
            const bool inchiostro = dx * dx + dy * dy < 40 && std::rand() % 4 != 0;
            campione.pixel[i] = inchiostro ? static_cast<uint8_t>(1 + std::rand() % 255) : 0;
        }
    }
    return dataset;
}

Dataset dati;
Dataset sottoinsieme;  // what each timed iteration trains on

Dataset primi(const Dataset& dataset, size_t quanti) {
    Dataset parte;
    parte.immagini.assign(dataset.immagini.begin(),
                          dataset.immagini.begin() + std::min(quanti, dataset.immagini.size()));
    return parte;
}

void epoca(benchmark::State& stato, bool (*addestramento)(ReteNeurale&, const Dataset&)) {
    ReteNeurale rete = rete_del_programma();
    for (auto _ : stato) addestramento(rete, sottoinsieme);
    stato.counters["campioni/s"] = benchmark::Counter(
        static_cast<double>(sottoinsieme.immagini.size()),
        benchmark::Counter::kIsIterationInvariantRate);
}

void semplice(benchmark::State& stato) { epoca(stato, addestra_semplice); }

// A team of this size, never handing over to the engine; 1 is the engine alone.
OpzioniSquadra squadra_di(int32_t membri) { return {membri, 0, false, -1}; }

void motore(benchmark::State& stato, Istruzioni istruzioni) {
    const InsiemeForzato nuclei(nuclei_per_insieme, istruzioni);
    const SquadraForzata da_solo(squadra_di(1));
    epoca(stato, addestra);
}

void squadra(benchmark::State& stato, int32_t membri) {
    const SquadraForzata in_squadra(squadra_di(membri));
    epoca(stato, addestra);
}

// A dataset's samples as float64 values pixel / 255.0, in memory of the caller's.
Campioni come_valori(const Dataset& dataset, std::vector<double>& valori,
                     std::vector<uint8_t>& label) {
    valori.clear();
    label.clear();
    for (const Immagine& immagine : dataset.immagini) {
        for (uint8_t pixel : immagine.pixel) valori.push_back(pixel / 255.0);
        label.push_back(immagine.label);
    }
    return *campioni_da(std::span<const double>(valori), label, 784);
}

std::vector<double> valori_del_sottoinsieme;
std::vector<uint8_t> label_del_sottoinsieme;

// The library's epoch with the engine alone on these kernels, on the pixels or on the values,
// keeping its state from one iteration to the next as a caller of the library does.
void libreria(benchmark::State& stato, Istruzioni istruzioni, bool su_valori) {
    const InsiemeForzato nuclei(nuclei_per_insieme, istruzioni);
    const SquadraForzata da_solo(squadra_di(1));
    const Campioni campioni =
        su_valori ? come_valori(sottoinsieme, valori_del_sottoinsieme, label_del_sottoinsieme)
                  : campioni_di(sottoinsieme);
    ReteNeurale rete = rete_del_programma();
    StatoAddestramento addestramento;
    for (auto _ : stato) epoca_di_addestramento(rete, campioni, LRE, addestramento);
    stato.counters["campioni/s"] = benchmark::Counter(
        static_cast<double>(campioni.numero), benchmark::Counter::kIsIterationInvariantRate);
}

// The engine on the pixels and on the same inputs as values: true when the bits agree.
bool stessi_bit_sui_valori(const Dataset& prova, Istruzioni istruzioni) {
    const InsiemeForzato nuclei(nuclei_per_insieme, istruzioni);
    const SquadraForzata da_solo(squadra_di(1));
    std::vector<double> valori;
    std::vector<uint8_t> label;
    ReteNeurale a = rete_del_programma(), b = a;
    const auto su_pixel = epoca_di_addestramento(a, campioni_di(prova), LRE);
    const auto su_valori = epoca_di_addestramento(b, come_valori(prova, valori, label), LRE);
    return su_pixel && su_valori && su_pixel->corrette == su_valori->corrette && stessi_bit(a, b);
}

// Trains both ways, printing into a pipe of its own; true when lines and bits agree.
bool stessi_bit_su(const Dataset& prova, Istruzioni istruzioni, int32_t membri) {
    ReteNeurale a = rete_del_programma(), b = a;
    addestra_semplice(a, prova);
    const InsiemeForzato nuclei(nuclei_per_insieme, istruzioni);
    const SquadraForzata squadra(squadra_di(membri));
    addestra(b, prova);
    return stessi_bit(a, b);
}

// Keeps the per-epoch lines of the training functions off the report: they go to /dev/null,
// the report to the original standard output.
struct UscitaDelRapporto {
    int originale = dup(STDOUT_FILENO);
    __gnu_cxx::stdio_filebuf<char> buffer{originale, std::ios::out};
    std::ostream flusso{&buffer};
    UscitaDelRapporto() {
        std::fflush(stdout);
        const int nulla = open("/dev/null", O_WRONLY);
        dup2(nulla, STDOUT_FILENO);
        close(nulla);
    }
};

// Keeps the median speed of each benchmark over its repetitions, in the order registered.
class Rapporto : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;
    using Velocita = std::vector<std::pair<std::string, double>>;
    Velocita velocita;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto contatore = run.counters.find("campioni/s");
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" ||
                contatore == run.counters.end())
                continue;
            velocita.emplace_back(run.run_name.function_name, contatore->second.value);
        }
    }
    // The medians in the order the benchmarks were registered.
    Velocita in_ordine(const std::vector<std::string>& nomi) const {
        Velocita ordinate;
        for (const std::string& nome : nomi)
            for (const auto& v : velocita)
                if (v.first == nome) ordinate.push_back(v);
        return ordinate;
    }
};

// Repetitions of every benchmark, run in a random interleaved order, so that a machine that
// slows down or speeds up during the run weighs on the plain path and the engine alike.
constexpr int ripetizioni = 5;

}  // namespace

int main(int argc, char** argv) {
    UscitaDelRapporto uscita;
    std::ostream& out = uscita.flusso;
    size_t per_iterazione = 1000;
    if (argc > 1 && argv[1][0] != '-') {
        per_iterazione = std::max<size_t>(1, std::strtoul(argv[1], nullptr, 10));
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    const auto letti = mnist();
    dati = letti ? *letti : inventato(10000);
    out << (letti ? "Dataset: MNIST" : "Dataset: inventato, come MNIST") << ", "
        << dati.numero_immagini() << " campioni\n";
    const Dataset prova = primi(dati, 300);
    for (Istruzioni istruzioni : nuclei_per_insieme.disponibili()) {
        if (!stessi_bit_su(prova, istruzioni, 1)) {
            out << "ERRORE: il motore (" << nome_istruzioni(istruzioni)
                << ") non dà i bit del istruzioni semplice; nessun tempo riportato\n";
            return 1;
        }
    }
    const int32_t processori = processori_utilizzabili();
    for (int32_t membri = 2; membri <= processori; ++membri) {
        if (!stessi_bit_su(prova, nuclei_per_insieme.disponibili().back(), membri)) {
            out << "ERRORE: la squadra di " << membri
                << " non dà i bit del istruzioni semplice; nessun tempo riportato\n";
            return 1;
        }
    }
    if (!stessi_bit_sui_valori(prova, nuclei_per_insieme.disponibili().back())) {
        out << "ERRORE: il motore sui valori non dà i bit dei pixel; nessun tempo riportato\n";
        return 1;
    }
    out << "Stessi bit del istruzioni semplice su " << prova.numero_immagini()
        << " campioni, su ogni istruzioni e con ogni squadra fino a " << processori << "\n";
    sottoinsieme = primi(dati, per_iterazione);

    std::vector<std::string> nomi{"semplice"};
    benchmark::RegisterBenchmark("semplice", semplice)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2)
        ->Repetitions(ripetizioni)
        ->DisplayAggregatesOnly();
    for (Istruzioni istruzioni : nuclei_per_insieme.disponibili()) {
        nomi.push_back(std::string("motore/") + nome_istruzioni(istruzioni));
        benchmark::RegisterBenchmark(nomi.back().c_str(), motore, istruzioni)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1)
            ->Repetitions(ripetizioni)
            ->DisplayAggregatesOnly();
    }
    for (bool su_valori : {false, true}) {
        nomi.push_back(su_valori ? "libreria/valori" : "libreria/pixel");
        benchmark::RegisterBenchmark(nomi.back().c_str(), libreria,
                                     nuclei_per_insieme.disponibili().back(), su_valori)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1)
            ->Repetitions(ripetizioni)
            ->DisplayAggregatesOnly();
    }
    for (int32_t membri = 2; membri <= processori; ++membri) {
        nomi.push_back("squadra/" + std::to_string(membri));
        benchmark::RegisterBenchmark(nomi.back().c_str(), squadra, membri)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1)
            ->Repetitions(ripetizioni)
            ->DisplayAggregatesOnly();
    }
    std::vector<char*> argomenti(argv, argv + argc);
    char mescola[] = "--benchmark_enable_random_interleaving=true";
    argomenti.insert(argomenti.begin() + 1, mescola);  // a later option of the caller wins
    int quanti = static_cast<int>(argomenti.size());
    argomenti.push_back(nullptr);
    benchmark::Initialize(&quanti, argomenti.data());
    Rapporto rapporto(benchmark::ConsoleReporter::OO_Tabular);
    rapporto.SetOutputStream(&out);
    rapporto.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&rapporto);

    const auto velocita_mediane = rapporto.in_ordine(nomi);
    // Without the plain path (filtered out, or repetitions turned off) there is no ratio.
    if (velocita_mediane.empty() || velocita_mediane.front().first != "semplice") return 0;
    const double base = velocita_mediane.front().second;
    out << "\nCampioni al secondo (" << sottoinsieme.numero_immagini()
        << " per iterazione, mediana delle ripetizioni), rapporto col istruzioni semplice:\n";
    for (const auto& [nome, velocita] : velocita_mediane) {
        char riga[160];
        std::snprintf(riga, sizeof riga, "  %-30s %9.1f campioni/s  %6.2fx\n", nome.c_str(),
                      velocita, velocita / base);
        out << riga;
    }
    out.flush();
    benchmark::Shutdown();
    return 0;
}
