// The library as other programs use it: any shape, samples of any size, a learning rate, errors as
// values, quiet, and safe for threads that each train a network of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/dataset/idx.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "motore/scelta_nuclei.h"
#include "squadra/squadra.h"

namespace {

// Samples of `ingressi` pixels, one after the other, and their labels below `classi`.
struct Insieme {
    int32_t ingressi = 0;
    std::vector<uint8_t> pixel, label;
    Campioni campioni() const { return *campioni_da(pixel, label, ingressi); }
};

Insieme insieme_di_prova(int32_t ingressi, int32_t classi, size_t numero, unsigned seme) {
    Insieme insieme{ingressi, std::vector<uint8_t>(numero * ingressi), std::vector<uint8_t>(numero)};
    std::srand(seme);
    for (uint8_t& p : insieme.pixel) p = std::rand() % 3 == 0 ? static_cast<uint8_t>(std::rand()) : 0;
    for (uint8_t& l : insieme.label) l = static_cast<uint8_t>(std::rand() % classi);
    return insieme;
}

// The plain per-sample functions of the program, layer 0 reading the first pixels of a 784-pixel
// sample: the reference every path must equal. Returns the right answers.
int64_t epoca_semplice(ReteNeurale& rete, const Insieme& insieme, double tasso) {
    int64_t corrette = 0;
    for (size_t i = 0; i < insieme.label.size(); ++i) {
        Immagine campione{};
        campione.label = insieme.label[i];
        std::memcpy(campione.pixel, &insieme.pixel[i * insieme.ingressi], insieme.ingressi);
        const TabellaLayer A = elabora_sigmoidi(rete, campione);
        TabellaLayer B = A;
        const TabellaLayer D = elabora_gradienti(rete, campione.label, A);
        corrette += previsione_softmax(B.back()) == campione.label;
        aggiorna_pesi(rete, A, D, campione, tasso);
    }
    return corrette;
}

ReteNeurale rete_seminata(int32_t ingressi, const std::vector<int32_t>& larghezze, uint32_t seme) {
    auto rete = crea_rete(ingressi, larghezze, seme);
    EXPECT_TRUE(rete) << rete.errore().messaggio();
    return std::move(*rete);
}

}  // namespace

TEST(Libreria, IlGeneratoreEstraeQuelloCheEstraeRandDiGlibc) {
    for (uint32_t seme : {0u, 1u, 2u, 42u, 12345u, 1767225600u, 2147483647u, 2147483648u,
                          4294967295u}) {
        SCOPED_TRACE(seme);
        std::srand(seme);
        Generatore generatore(seme);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(generatore.estrai(), std::rand()) << i;
    }
}

TEST(Libreria, LaReteCreataDalSemeELaReteDelProgramma) {
    testing::internal::CaptureStdout();
    const ReteNeurale del_programma = inizializza_rete_neurale_con_seme(
        ingressi_del_programma, layer_del_programma, larghezza_base_del_programma,
        uscite_del_programma, 1767225600);
    testing::internal::GetCapturedStdout();
    const std::vector<int32_t> larghezze = larghezze_del_programma(10, 256, 10);
    EXPECT_EQ(larghezze, (std::vector<int32_t>{256, 230, 204, 179, 153, 128, 102, 76, 51, 10}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ReteNeurale creata = rete_seminata(784, larghezze, 1767225600);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // quiet
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bit_della_rete(creata), bit_della_rete(del_programma));
}

TEST(Libreria, UnaFormaImpossibileERifiutataConIlSuoMotivo) {
    const struct {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
        const char* motivo;
    } casi[] = {
        {784, {}, "la rete non ha layer"},
        {0, {10}, "gli ingressi sono meno di 1"},
        {784, {30, 0, 10}, "il layer 1 ha meno di 1 percettrone"},
        {784, {-5}, "il layer 0 ha meno di 1 percettrone"},
        {65536, {65536}, "la rete ha più di 2147483647 pesi"},
    };
    for (const auto& caso : casi) {
        const auto rete = crea_rete(caso.ingressi, caso.larghezze, 1);
        ASSERT_FALSE(rete);
        EXPECT_EQ(rete.errore().messaggio(), std::string("Forma della rete non valida: ") + caso.motivo);
    }
}

// The library's tests on each set's kernels.
class LibreriaSuOgniInsieme : public PerNuclei {};
INSTANTIATE_TEST_SUITE_P(, LibreriaSuOgniInsieme, ogni_insieme, nome_del_nucleo);

// Awkward shapes at several rates, on each set of kernels and team sizes: the bits and counts of
// the plain functions.
TEST_P(LibreriaSuOgniInsieme, OgniFormaEOgniTassoDannoIBitDelleFunzioniSemplici) {
    const struct {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
    } forme[] = {
        {50, {10}},            // one layer: the output layer reads the pixels
        {1, {1, 1}},           // one pixel, width 1
        {300, {40, 1, 20, 3}}, // a layer of width 1 inside
        {784, {64, 30, 10}},
    };
    uint32_t seme = 7;
    for (const auto& forma : forme) {
        const Insieme insieme = insieme_di_prova(forma.ingressi, forma.larghezze.back(), 60, seme);
        for (double tasso : {0.1, 0.5, 1.0, 3.0, -0.2}) {
            SCOPED_TRACE(testing::Message() << forma.ingressi << " ingressi, " << forma.larghezze.size()
                                            << " layer, tasso " << tasso);
            ReteNeurale attesa = rete_seminata(forma.ingressi, forma.larghezze, seme);
            ReteNeurale iniziale = attesa;
            testing::internal::CaptureStderr();
            const int64_t giuste = epoca_semplice(attesa, insieme, tasso);
            ASSERT_EQ(testing::internal::GetCapturedStderr(), "");
            for (int32_t membri : {1, 3}) {
                SCOPED_TRACE(testing::Message() << nome_istruzioni(GetParam()) << ", " << membri);
                const SquadraForzata squadra({membri, 0, false, -1});
                ReteNeurale rete = iniziale;
                const auto conteggio = epoca_di_addestramento(rete, insieme.campioni(), tasso);
                ASSERT_TRUE(conteggio) << conteggio.errore().messaggio();
                EXPECT_EQ(conteggio->corrette, giuste);
                EXPECT_EQ(conteggio->totale, 60);
                EXPECT_EQ(primo_diverso(bit_della_rete(rete), bit_della_rete(attesa)), -1);
            }
        }
        ++seme;
    }
}

TEST(Libreria, ACampioniCheNonSiAdattanoNonSiAddestraNulla) {
    const ReteNeurale rete = rete_seminata(20, {5, 3}, 3);
    Insieme giusto = insieme_di_prova(20, 3, 10, 3);
    Insieme etichetta_fuori = giusto;
    etichetta_fuori.label[7] = 3;
    const Insieme altri_pixel = insieme_di_prova(21, 3, 10, 3);
    const struct {
        Campioni campioni;
        double tasso;
        const char* motivo;
    } casi[] = {
        {etichetta_fuori.campioni(), 0.1, "l'etichetta 3 del campione 7 non è tra le 3 classi"},
        {altri_pixel.campioni(), 0.1, "la rete legge 20 ingressi, ma i campioni hanno 21 pixel"},
        {giusto.campioni(), std::nan(""), "il tasso di apprendimento non è finito"},
        {giusto.campioni(), INFINITY, "il tasso di apprendimento non è finito"},
    };
    for (const auto& caso : casi) {
        ReteNeurale copia = rete;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto esito = epoca_di_addestramento(copia, caso.campioni, caso.tasso);
        EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(esito);
        EXPECT_EQ(esito.errore().messaggio(), std::string("Addestramento rifiutato: ") + caso.motivo);
        EXPECT_EQ(bit_della_rete(copia), bit_della_rete(rete));
    }
    EXPECT_FALSE(campioni_da(giusto.pixel, std::span(giusto.label).first(9), 20));
    EXPECT_FALSE(campioni_da(giusto.pixel, giusto.label, 0));
    // A part of a set is the same samples, with no copy.
    const Campioni parte = giusto.campioni().parte(4, 100);
    EXPECT_EQ(parte.numero, 6u);
    EXPECT_EQ(parte.pixel_di(0).data(), &giusto.pixel[4 * 20]);
    EXPECT_EQ(parte.label_di(5), giusto.label[9]);
    EXPECT_TRUE(giusto.campioni().parte(10, 1).vuoto());
}

// Several threads, each training its own network of its own shape (some that the team takes, some
// that only the plain path can), give the bits of the same trainings one after another.
TEST(Libreria, ThreadCheAddestranoOgnunoLaSuaReteDannoIBitInSequenza) {
    const struct {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
        double tasso;
    } lavori[] = {
        {784, {64, 30, 10}, 0.1}, {100, {48, 17, 4}, 0.3}, {784, {16}, 0.1},
        {30, {1, 5}, 1.5},        {784, {72, 10}, 0.05},   {200, {40, 40, 40, 10}, 0.2},
    };
    constexpr size_t n = std::size(lavori);
    std::vector<Insieme> insiemi;
    std::vector<ReteNeurale> iniziali;
    for (size_t i = 0; i < n; ++i) {
        insiemi.push_back(insieme_di_prova(lavori[i].ingressi, lavori[i].larghezze.back(), 500, 50 + i));
        iniziali.push_back(rete_seminata(lavori[i].ingressi, lavori[i].larghezze, 90 + i));
    }
    const auto addestra = [&](size_t i, ReteNeurale& rete, std::vector<int64_t>& giuste) {
        StatoAddestramento stato;
        for (int epoca = 0; epoca < 3; ++epoca) {
            auto conteggio = epoca_di_addestramento(rete, insiemi[i].campioni(), lavori[i].tasso, stato);
            giuste.push_back(conteggio ? conteggio->corrette : -1);
        }
    };
    std::vector<ReteNeurale> in_sequenza = iniziali, insieme = iniziali;
    std::vector<std::vector<int64_t>> giuste_in_sequenza(n), giuste_insieme(n);
    for (size_t i = 0; i < n; ++i) addestra(i, in_sequenza[i], giuste_in_sequenza[i]);
    std::vector<std::thread> fili;
    for (size_t i = 0; i < n; ++i)
        fili.emplace_back([&, i] { addestra(i, insieme[i], giuste_insieme[i]); });
    for (std::thread& filo : fili) filo.join();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(giuste_insieme[i], giuste_in_sequenza[i]);
        EXPECT_EQ(primo_diverso(bit_della_rete(insieme[i]), bit_della_rete(in_sequenza[i])), -1);
    }
}

TEST(Libreria, LaValutazioneELeRisposteDelPassaggioSemplice) {
    const Insieme insieme = insieme_di_prova(784, 10, 3000, 4);
    ReteNeurale rete = rete_seminata(784, {64, 30, 10}, 5);
    ASSERT_TRUE(epoca_di_addestramento(rete, insieme.campioni(), 0.1));
    const auto valutazione = valuta(rete, insieme.campioni());
    ASSERT_TRUE(valutazione) << valutazione.errore().messaggio();
    int64_t corrette = 0, somma = 0;
    for (size_t i = 0; i < insieme.label.size(); ++i) {
        const auto risposta = classifica(rete, std::span(insieme.pixel).subspan(i * 784, 784));
        ASSERT_TRUE(risposta);
        ASSERT_EQ(valutazione->previsioni[i], risposta->classe) << i;
        corrette += risposta->classe == insieme.label[i];
    }
    for (int64_t c : valutazione->confusione) somma += c;
    EXPECT_EQ(valutazione->corrette, corrette);
    EXPECT_EQ(valutazione->totale, 3000);
    EXPECT_EQ(somma, 3000);
    EXPECT_EQ(valutazione->conteggio(insieme.label[0], valutazione->previsioni[0]) > 0, true);
    // A network beyond the engine's bound is predicted by the plain pass, the same way.
    rete.layers[1].percettroni[0].pesi[0] = 1e300;
    const auto oltre = valuta(rete, insieme.campioni().parte(0, 300));
    ASSERT_TRUE(oltre);
    for (size_t i = 0; i < 300; ++i)
        EXPECT_EQ(oltre->previsioni[i], classifica(rete, std::span(insieme.pixel).subspan(i * 784, 784))->classe);
    // One sample's row is the forward pass's, before the softmax.
    Immagine campione{};
    std::memcpy(campione.pixel, insieme.pixel.data(), 784);
    const auto risposta = classifica(rete, std::span(insieme.pixel).first(784));
    EXPECT_EQ(risposta->uscite, elabora_sigmoidi(rete, campione).back());
    EXPECT_FALSE(classifica(rete, std::span(insieme.pixel).first(783)));
}

namespace {

std::vector<unsigned char> intestazione(std::vector<uint32_t> parole) {
    std::vector<unsigned char> byte;
    for (uint32_t p : parole)
        for (int s = 24; s >= 0; s -= 8) byte.push_back(static_cast<unsigned char>(p >> s));
    return byte;
}

std::vector<unsigned char> con(std::vector<unsigned char> a, size_t zeri) {
    a.resize(a.size() + zeri, 0);
    return a;
}

}  // namespace

TEST(Libreria, IlLettoreIdxLeggeLeIntestazioniERifiutaQuelloCheNonTorna) {
    CartellaTemporanea cartella;
    const auto immagini = con(intestazione({0x803, 3, 2, 4}), 24);
    const auto label = con(intestazione({0x801, 3}), 3);
    scrivi_file(cartella / "i", immagini);
    scrivi_file(cartella / "l", label);
    const auto insieme = leggi_idx(cartella / "i", cartella / "l");
    ASSERT_TRUE(insieme) << insieme.errore().messaggio();
    EXPECT_EQ(insieme->righe, 2);
    EXPECT_EQ(insieme->colonne, 4);
    EXPECT_EQ(insieme->numero(), 3u);
    EXPECT_EQ(insieme->campioni().ingressi, 8);

    const std::string I = cartella / "i2", L = cartella / "l2";
    const struct {
        std::vector<unsigned char> immagini, label;
        std::string messaggio;
    } casi[] = {
        {label, immagini,
         "Errore nella lettura del file " + I +
             ": numero magico 0x00000801 invece di 0x00000803 (un file di etichette, non di immagini)"},
        {con(intestazione({0x802, 3, 2, 4}), 24), label,
         "Errore nella lettura del file " + I + ": numero magico 0x00000802 invece di 0x00000803"},
        {con(intestazione({0x803, 3, 2, 4}), 23), label,
         "Errore nella lettura del file " + I + ": il file finisce prima delle immagini che annuncia"},
        {con(intestazione({0x803, 3, 2, 4}), 25), label,
         "Errore nella lettura del file " + I + ": il file è più lungo di quanto dice la sua intestazione"},
        {con(intestazione({0x803, 3, 0, 4}), 0), label,
         "Errore nella lettura del file " + I + ": immagini di 0 x 4 pixel"},
        {immagini, con(intestazione({0x801, 4}), 4),
         "Errore nella lettura del file " + L + ": 4 etichette per 3 immagini"},
        {immagini, con(intestazione({0x801, 3}), 2),
         "Errore nella lettura del file " + L + ": il file finisce prima delle etichette che annuncia"},
        {{0, 0, 8}, label, "Errore nella lettura del file " + I + ": il file finisce prima della sua intestazione"},
        {con(intestazione({0x803, 0xffffffff, 0xffff, 0xffff}), 0), intestazione({0x801, 0xffffffff}),
         "Errore nell'allocazione della memoria per il dataset " + I +
             ": 4294967295 immagini di 65535 x 65535 pixel superano il limite del caricatore"},
    };
    for (const auto& caso : casi) {
        scrivi_file(I, caso.immagini);
        scrivi_file(L, caso.label);
        const auto letto = leggi_idx(I, L);
        ASSERT_FALSE(letto) << caso.messaggio;
        EXPECT_EQ(letto.errore().messaggio(), caso.messaggio);
    }
    const auto mancante = leggi_idx(cartella / "nessuno", L);
    ASSERT_FALSE(mancante);
    EXPECT_EQ(mancante.errore().codice, ENOENT);
    EXPECT_EQ(mancante.errore().percorso, cartella / "nessuno");
    const auto cartella_data = leggi_idx(cartella.percorso.string(), L);
    ASSERT_FALSE(cartella_data);
    EXPECT_EQ(cartella_data.errore().codice, EISDIR);
}

TEST(Libreria, IlLettoreIdxLeggeMnist) {
    const std::string mnist = CLASSIFICATORE_SORGENTI "/mnist/";
    if (!std::filesystem::exists(mnist + "t10k-labels.idx1-ubyte")) GTEST_SKIP() << "manca mnist/";
    const auto insieme = leggi_idx(mnist + "t10k-images.idx3-ubyte", mnist + "t10k-labels.idx1-ubyte");
    ASSERT_TRUE(insieme) << insieme.errore().messaggio();
    ASSERT_EQ(insieme->numero(), 10000u);
    const auto dataset = primi_campioni_mnist(mnist, 10000);
    ASSERT_TRUE(dataset);
    for (size_t i = 0; i < 10000; i += 997) {
        EXPECT_EQ(insieme->label[i], dataset->immagini[i].label);
        EXPECT_EQ(std::memcmp(&insieme->pixel[i * 784], dataset->immagini[i].pixel, 784), 0);
    }
    // Swapped, the files are refused, where the program's loader would train on them.
    EXPECT_FALSE(leggi_idx(mnist + "t10k-labels.idx1-ubyte", mnist + "t10k-images.idx3-ubyte"));
}
