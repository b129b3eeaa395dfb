/*
 * Holds the training steps and whole epochs to results worked out in the tests themselves: numeric
 * derivatives, corrections written out by hand, and a plain loop over the samples. A step goes
 * forward with elabora_sigmoidi(), back with elabora_gradienti() and then into aggiorna_pesi(),
 * and both tables must be computed before the network is corrected. The epoch tests capture
 * standard output, because the accuracy line is part of what an epoch produces. Weights are often
 * compared exactly, so even the grouping of the floating-point operations matters. The last tests
 * run in child processes, since they lose standard output or cap the address space.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "aiuti.h"
#include "classificatore/classificatore.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/network/forma.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/correzione.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/programma/gradienti.h"
#include "classificatore/programma/sigmoidi.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "classificatore/weights/file_pesi.h"
#include "epoca/stampata.h"

using namespace classificatore;

namespace {

// Half the squared error of the raw sigmoid outputs against the one-hot target.
double errore_quadratico(const ReteNeurale& rete, const Immagine& campione) {
    const TabellaLayer A = elabora_sigmoidi(rete, campione);
    double somma = 0.0;
    for (size_t k = 0; k < A.back().size(); ++k) {
        // A label beyond the outputs matches no k, so the target is then all zeros. The factor 0.5
        // below cancels the 2 of the square's derivative, which leaves the plain difference that
        // the deltas use.
        const double scarto = (k == campione.label ? 1.0 : 0.0) - A.back()[k];
        somma += 0.5 * scarto * scarto;
    }
    return somma;
}

Dataset dataset_di(std::vector<Immagine> campioni) { return Dataset{std::move(campioni)}; }

}  // namespace

TEST(Gradienti, LaCorrezioneSegueIlGradienteDellErrore) {
    // Central differences of the squared error against LRE * input * delta, in every layer.
    const ReteNeurale rete = rete_di_prova({4, 3, 2}, 6, 17);
    const Immagine campione = campione_di_prova(1, 0);
    const TabellaLayer A = elabora_sigmoidi(rete, campione);
    const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
    ReteNeurale corretta = rete;
    // The tables come from the uncorrected network and only the copy is changed, so corretta minus
    // rete is exactly one training step.
    aggiorna_pesi(corretta, A, D, campione);

    double massimo = 0.0;
    for (size_t l = 0; l < rete.layers.size(); ++l)
        for (size_t k = 0; k < rete.layers[l].percettroni.size(); ++k) {
            const Percettrone& prima = rete.layers[l].percettroni[k];
            for (size_t i = 0; i <= prima.pesi.size(); ++i) {  // i == size: the bias
                // Returns a reference into whichever copy it is given, so one lambda both shifts a
                // parameter and reads it back.
                auto parametro = [&](ReteNeurale& r) -> double& {
                    Percettrone& p = r.layers[l].percettroni[k];
                    return i < p.pesi.size() ? p.pesi[i] : p.bias;
                };
                ReteNeurale piu = rete, meno = rete;
                const double h = 1e-6;
                parametro(piu) += h;
                parametro(meno) -= h;
                const double gradiente =
                    (errore_quadratico(piu, campione) - errore_quadratico(meno, campione)) / (2 * h);
                // parametro() needs a network it could modify and rete is const, hence the copy
                // just to read the old value.
                ReteNeurale copia = rete;
                // Dividing by LRE leaves input * delta. The delta carries target minus output, so
                // the step is the gradient with its sign reversed.
                const double passo = (parametro(corretta) - parametro(copia)) / LRE;
                // The absolute part covers the rounding of the differences when the gradient is
                // near zero; the relative part takes over for larger ones.
                EXPECT_NEAR(passo, -gradiente, 1e-7 + 1e-4 * std::fabs(gradiente))
                    << "layer " << l << " percettrone " << k << " indice " << i;
                massimo = std::max(massimo, std::fabs(gradiente));
            }
        }
    EXPECT_GT(massimo, 1e-3);  // not a pass by an all-zero gradient
}

TEST(Gradienti, DeltaDUscita) {
    // The derivative is taken from the activation, not from the weighted sum: (1 - 0.25) * 0.25 =
    // 0.1875.
    EXPECT_EQ(derivata_sigmoide(0.25), 0.75 * 0.25);
    const ReteNeurale rete = rete_di_prova({3, 2}, 4, 3);
    // Activations chosen by hand rather than computed from the network: the output deltas depend
    // only on the last row and the label.
    TabellaLayer A = {{0.5, 0.5, 0.5}, {0.25, 0.75}};
    // A label outside the output layer gives an all-zero target.
    TabellaLayer D = elabora_gradienti(rete, 10, A);
    // 0.1875 * -0.25 = -0.046875: with no target to reach, the output is pushed down.
    EXPECT_EQ(D[1][0], derivata_sigmoide(0.25) * (0.0 - 0.25));
    EXPECT_EQ(D[1][1], derivata_sigmoide(0.75) * (0.0 - 0.75));
    D = elabora_gradienti(rete, 1, A);
    EXPECT_EQ(D[1][1], derivata_sigmoide(0.75) * (1.0 - 0.75));
    // Saturated outputs have no slope: every delta of every layer is zero.
    A[1] = {0.0, 1.0};
    // Output 0 is as wrong as it can be, 0.0 against a target of 1.0, yet its slope (1 - 0) * 0
    // cancels the error. Layer 0 then has only zero deltas to propagate.
    D = elabora_gradienti(rete, 0, A);
    for (const auto& riga : D)
        for (double delta : riga) EXPECT_EQ(delta, 0.0);
}

TEST(Gradienti, TabelleCheNonCorrispondonoSonoRifiutate) {
    const ReteNeurale rete = rete_di_prova({3, 2}, 4, 3);
    testing::internal::CaptureStderr();
    // One row for a network of two layers: the answer is an empty table and a message, not a
    // partial result.
    EXPECT_TRUE(elabora_gradienti(rete, 0, TabellaLayer{{0.5, 0.5, 0.5}}).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tabella non conforme alla rete neurale\n");
}

TEST(Correzione, EsempioNumerico) {
    Percettrone percettrone{{0.5}, 0.0};
    const TabellaLayer A = {{0.8}, {0.0}};
    // The perceptron is in layer 1, so its input is the activation 0.8 in row 0. The weight gains
    // 0.1 * (0.8 * 0.25) = 0.02 and the bias, whose input counts as 1, gains 0.025.
    correggi_pesi_percettrone_double(percettrone, 1, A, 0.25);
    EXPECT_EQ(percettrone.pesi[0], 0.1 * (0.8 * 0.25) + 0.5);
    EXPECT_DOUBLE_EQ(percettrone.pesi[0], 0.52);
    EXPECT_EQ(percettrone.bias, 0.1 * 0.25);
}

TEST(Correzione, PixelSpentiNonSpostanoIPesi) {
    Immagine campione{};
    // 255 scales to an input of exactly 1.0, so the expected step below is just LRE * delta.
    campione.pixel[1] = 255;
    Percettrone percettrone{{0.5, 0.5, 0.5}, 0.0};
    correggi_pesi_percettrone_byte(percettrone, -0.5, campione);
    EXPECT_EQ(percettrone.pesi[0], 0.5);
    EXPECT_EQ(percettrone.pesi[1], LRE * -0.5 + 0.5);
    EXPECT_EQ(percettrone.pesi[2], 0.5);

    Percettrone fermo{{0.3, 0.7}, 0.1};
    // A zero delta must leave the weights and the bias alone even where the pixels are lit.
    correggi_pesi_percettrone_byte(fermo, 0.0, campione_di_prova(0, 0));
    EXPECT_EQ(fermo.pesi, (std::vector<double>{0.3, 0.7}));
    EXPECT_EQ(fermo.bias, 0.1);
}

TEST(Correzione, UnaReteDiUnSoloLayerECorrettaDaiPixel) {
    // The single layer is both first and last: its deltas come from the label and its inputs are
    // the pixels, with no earlier row of activations to read.
    ReteNeurale rete = rete_di_prova({10}, 784, 4);
    const ReteNeurale prima = rete;
    const Immagine campione = campione_di_prova(2, 0);
    const TabellaLayer A = elabora_sigmoidi(rete, campione);
    const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
    aggiorna_pesi(rete, A, D, campione);
    const Percettrone& p = rete.layers[0].percettroni[2];
    for (int i = 0; i < 784; ++i) {
        // The pixel is divided by 255.0 before it meets the delta, and the rate comes last. The
        // comparison is exact, so another grouping could differ in the last bit.
        const double t = campione.pixel[i] / 255.0 * D[0][2];
        ASSERT_EQ(p.pesi[i], LRE * t + prima.layers[0].percettroni[2].pesi[i]) << i;
    }
}

TEST(Correzione, UnaReteNonPercorribileResta) {
    ReteNeurale rete = rete_di_prova({3, 2}, 784, 1);
    // Five weights where layer 0 supplies three activations, so the network can't be walked.
    rete.layers[1].percettroni[1].pesi.resize(5, 0.25);
    const auto prima = bit_della_rete(rete);
    testing::internal::CaptureStderr();
    aggiorna_pesi(rete, tabella_per(rete), tabella_per(rete), campione_di_prova(0, 0));
    EXPECT_FALSE(addestra(rete, dataset_di({campione_di_prova(0, 0)})));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bit_della_rete(rete), prima);
}

TEST(Epoca, PercentualeTroncataESenzaTraboccamenti) {
    EXPECT_EQ(percentuale_corrette(2, 3), 66);
    EXPECT_EQ(percentuale_corrette(199, 200), 99);
    EXPECT_EQ(percentuale_corrette(0, 7), 0);
    EXPECT_EQ(percentuale_corrette(5, 5), 100);
    EXPECT_EQ(percentuale_corrette(0, 0), 0);
    // Multiplying by 100 in 32 bits would overflow here, and in the next case too: 30000000 * 100
    // is 3000000000.
    EXPECT_EQ(percentuale_corrette(2147483647, 2147483647), 100);
    EXPECT_EQ(percentuale_corrette(30000000, 40000000), 75);
}

TEST(Epoca, UnDatasetVuotoNonEPerfetto) {
    ReteNeurale rete = rete_di_prova({10}, 784, 4);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(addestra(rete, Dataset{}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Risposte corrette: 0%\n");
}

TEST(Epoca, OgniCampioneEPrevistoPrimaDiEssereCorretto) {
    const ReteNeurale iniziale = rete_di_prova({12, 10}, 784, 21);
    const Dataset dataset = dataset_di({campione_di_prova(3, 1), campione_di_prova(7, 2), campione_di_prova(3, 3)});
    ReteNeurale attesa = iniziale;
    int corrette = 0;
    for (const Immagine& campione : dataset.immagini) {
        // The forward pass uses the weights already corrected by the earlier samples: the update
        // is per sample, not per batch.
        const TabellaLayer A = elabora_sigmoidi(attesa, campione);
        std::vector<double> uscita = A.back();
        int migliore = 0;
        for (int k = 1; k < 10; ++k)
            if (uscita[k] > uscita[migliore]) migliore = k;  // softmax keeps the order here
        corrette += migliore == campione.label;
        // The deltas are an argument, so they are computed in full before aggiorna_pesi() changes
        // the weights they depend on.
        aggiorna_pesi(attesa, A, elabora_gradienti(attesa, campione.label, A), campione);
    }
    ReteNeurale rete = iniziale;
    testing::internal::CaptureStdout();
    addestra(rete, dataset);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Risposte corrette: " + std::to_string(corrette * 100 / 3) + "%\n");
    EXPECT_EQ(bit_della_rete(rete), bit_della_rete(attesa));
}

TEST(Epoca, LAddestramentoSiFermaAllaPrimaEpocaPerfetta) {
    ReteNeurale rete = rete_di_prova({16, 10}, 784, 9);
    const Dataset dataset = dataset_di({campione_di_prova(4, 1), campione_di_prova(4, 2)});
    testing::internal::CaptureStdout();
    const auto epoche = fase_di_addestramento(rete, dataset, 50);
    const std::string uscita = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(epoche);
    EXPECT_LT(*epoche, 50);
    EXPECT_TRUE(uscita.ends_with("Risposte corrette: 100%\n")) << uscita;
    // "100%\n" is five characters long, so a first match at size - 5 means that no earlier line
    // reported 100%.
    EXPECT_EQ(uscita.find("100%"), uscita.size() - 5);  // the first perfect epoch is the last
}

TEST(Epoca, UnaLabelFuoriDalleClassiNonFermaMaiLAddestramento) {
    ReteNeurale rete = rete_di_prova({10}, 784, 9);
    // The ten outputs stand for classes 0 to 9, so label 12 can't be predicted and the accuracy
    // stays at 0%.
    const Dataset dataset = dataset_di({campione_di_prova(12, 1)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(fase_di_addestramento(rete, dataset, 50), 50);
    const std::string uscita = testing::internal::GetCapturedStdout();
    std::string attesa;
    for (int e = 0; e < 50; ++e) attesa += "Risposte corrette: 0%\n";
    EXPECT_EQ(uscita, attesa);
}

TEST(EpocaMorte, LAddestramentoSiFermaAllaPrimaRigaCheNonSiPuoScrivere) {
    // A label no output has: fifty epochs, were the training not stopped after the first.
    const Dataset dataset = dataset_di({campione_di_prova(12, 1), campione_di_prova(3, 2)});
    const ReteNeurale iniziale = rete_di_prova({16, 10}, 784, 9);
    // The reference for the child: weights after exactly one epoch, since the samples are trained
    // before the accuracy line is written.
    ReteNeurale dopo_una = iniziale;
    testing::internal::CaptureStdout();
    addestra(dopo_una, dataset);
    testing::internal::GetCapturedStdout();
    const auto una_epoca = bit_della_rete(dopo_una);
    struct Caso {
        void (*perdi_uscita)();
        const char* motivo;
    };
    // Writing to /dev/full fails with ENOSPC, and writing to a closed descriptor with EBADF; the
    // message must carry the system's own reason.
    const Caso casi[] = {
        {[] { dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); }, "No space left on device"},
        {[] { close(STDOUT_FILENO); }, "Bad file descriptor"},
    };
    for (const Caso& caso : casi) {
        // Text still buffered here would be copied into the child and meet its broken output.
        std::fflush(stdout);
        // The output is lost only in the child. _exit() skips the stdio flush at exit, and its
        // status joins both checks: no epoch count returned, and the weights of one epoch.
        EXPECT_EXIT(
            {
                caso.perdi_uscita();
                ReteNeurale rete = iniziale;
                const auto epoche = fase_di_addestramento(rete, dataset, 50);
                _exit(!epoche && bit_della_rete(rete) == una_epoca ? 0 : 1);
            },
            testing::ExitedWithCode(0),
            std::string("^Errore nella scrittura dello standard output: ") + caso.motivo + "\n$");
    }
}

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer can't run under an address-space limit
TEST(EpocaMorte, UnaReteEnormeSenzaMemoriaPerLeTabelleNonVieneToccata) {
    if (sotto_emulatore())
        GTEST_SKIP() << "saltato sotto emulazione: qemu-user non applica RLIMIT_AS e RLIMIT_DATA, "
                        "che limiterebbero l'emulatore stesso";
    // Four million empty layers: 16 MB of file, 96 MB of records, as much again for each table.
    // Under an address-space limit that leaves room for less than one table, the epoch says so
    // and ends; it used to end in an uncaught std::bad_alloc.
    const int32_t layer = 4'000'000;
    CartellaTemporanea cartella;
    {
        // The file is the layer count followed by one zero per layer. The inner scope closes it,
        // so that everything is on disk before the child loads it.
        std::ofstream file(cartella / "vuota.bin", std::ios::binary);
        file.write(reinterpret_cast<const char*>(&layer), sizeof layer);
        const std::vector<char> zeri(sizeof(int32_t) * static_cast<size_t>(layer), 0);
        file.write(zeri.data(), static_cast<std::streamsize>(zeri.size()));
    }
    const Dataset dataset = dataset_di({campione_di_prova(1, 1)});
    // The limit is set after the load, at the space then in use plus 64 MiB, about 67 MB against
    // the 96 MB of a table. Status 2 sets a failed load apart from a wrong outcome, and the parent
    // process stays unlimited.
    EXPECT_EXIT(
        {
            auto rete = caricaReteNeurale(cartella / "vuota.bin");
            if (!rete) _exit(2);
            long pagine = 0;
            std::ifstream("/proc/self/statm") >> pagine;
            rlimit limite{};
            limite.rlim_cur = limite.rlim_max = static_cast<rlim_t>(pagine) * 4096 + (rlim_t{64} << 20);
            setrlimit(RLIMIT_AS, &limite);
            const EsitoEpoca esito = addestra_epoca(*rete, dataset);
            _exit(esito == EsitoEpoca::fallita && rete->numero_layer() == layer ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^Errore nell'allocazione della memoria per percorrere la rete neurale\n$");
}
#endif
