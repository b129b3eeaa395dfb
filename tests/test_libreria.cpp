// The library as other programs use it: any shape, samples of any size, a learning rate, errors as
// values, quiet, and safe for threads that each train a network of their own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "aiuti.h"
#include "insiemi.h"
#include "classificatore/dataset/campioni.h"
#include "classificatore/dataset/idx.h"
#include "classificatore/inference/sigmoidi.h"
#include "classificatore/inference/softmax.h"
#include "classificatore/inference/valutazione.h"
#include "classificatore/network/forma.h"
#include "classificatore/programma/addestramento.h"
#include "classificatore/programma/correzione.h"
#include "classificatore/programma/gradienti.h"
#include "classificatore/programma/rete.h"
#include "classificatore/programma/sigmoidi.h"
#include "classificatore/training/addestramento.h"
#include "classificatore/training/correzione.h"
#include "classificatore/training/gradienti.h"
#include "classificatore/weights/file_pesi.h"
#include "motore/scelta_nuclei.h"
#include "squadra/squadra.h"

#if CLASSIFICATORE_CON_ZLIB
#include <zlib.h>
#endif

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
    const std::vector<int32_t> larghezze = *larghezze_del_programma(10, 256, 10);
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

// What crea_rete makes, the weight file gives back, and every function over samples takes it:
// layer 0 may read any number of pixels, more than the program's 784 too.
TEST(Libreria, UnaReteCreataESalvataSiRileggeESiUsa) {
    const struct {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
    } forme[] = {{785, {10}}, {2000, {3, 2}}, {1, {1}}};
    CartellaTemporanea cartella;
    for (const auto& forma : forme) {
        SCOPED_TRACE(forma.ingressi);
        ReteNeurale rete = rete_seminata(forma.ingressi, forma.larghezze, 4);
        ASSERT_FALSE(scrivi_rete(cartella / "rete.bin", rete));
        auto riletta = leggi_rete(cartella / "rete.bin");
        ASSERT_TRUE(riletta) << riletta.errore().messaggio();
        EXPECT_FALSE(difetto_di_forma(*riletta, ingressi_della_rete(*riletta)));
        const Insieme insieme = insieme_di_prova(forma.ingressi, forma.larghezze.back(), 20, 5);
        const auto attesa = epoca_di_addestramento(rete, insieme.campioni(), 0.1);
        const auto conteggio = epoca_di_addestramento(*riletta, insieme.campioni(), 0.1);
        ASSERT_TRUE(conteggio) << conteggio.errore().messaggio();
        EXPECT_EQ(conteggio->corrette, attesa->corrette);
        EXPECT_EQ(bit_della_rete(*riletta), bit_della_rete(rete));
        EXPECT_TRUE(valuta(*riletta, insieme.campioni()));
        EXPECT_TRUE(classifica(*riletta, std::span(insieme.pixel).first(forma.ingressi)));
    }
}

// A network not of the library's shape (read from a file, say) is refused by every function over
// samples with the shape check's reason, whatever the samples.
TEST(Libreria, UnaReteFuoriFormaERifiutataDaOgniFunzioneColSuoMotivo) {
    ReteNeurale due_misure = rete_di_prova({3, 2}, 10, 1);
    due_misure.layers[0].percettroni[2].pesi.pop_back();
    ReteNeurale storta = rete_di_prova({3, 2}, 10, 1);
    storta.layers[1].percettroni[1].pesi.pop_back();
    ReteNeurale senza_pesi = rete_di_prova({3, 2}, 10, 1);
    for (Percettrone& percettrone : senza_pesi.layers[0].percettroni) percettrone.pesi.clear();
    const struct {
        ReteNeurale rete;
        const char* motivo;
    } casi[] = {
        {ReteNeurale{}, "la rete non ha layer"},
        {rete_di_prova({0, 2}, 10, 1), "il layer 0 ha meno di 1 percettrone"},
        {rete_di_prova({3, 0}, 10, 1), "il layer 1 ha meno di 1 percettrone"},
        {senza_pesi, "gli ingressi sono meno di 1"},
        {due_misure, "il percettrone 2 del layer 0 ha 9 pesi invece di 10"},
        {storta, "il percettrone 1 del layer 1 ha 2 pesi invece di 3"},
    };
    const Insieme insieme = insieme_di_prova(10, 2, 4, 1);
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.motivo);
        EXPECT_EQ(difetto_di_forma(caso.rete, ingressi_della_rete(caso.rete)).value_or(""),
                  caso.motivo);
        const std::string motivo = std::string(": rete neurale non utilizzabile: ") + caso.motivo;
        ReteNeurale copia = caso.rete;
        const auto addestrata = epoca_di_addestramento(copia, insieme.campioni(), 0.1);
        ASSERT_FALSE(addestrata);
        EXPECT_EQ(addestrata.errore().messaggio(), "Addestramento rifiutato" + motivo);
        EXPECT_EQ(bit_della_rete(copia), bit_della_rete(caso.rete));
        const auto valutata = valuta(caso.rete, insieme.campioni());
        ASSERT_FALSE(valutata);
        EXPECT_EQ(valutata.errore().messaggio(), "Valutazione rifiutata" + motivo);
        const auto classificata = classifica(caso.rete, std::span(insieme.pixel).first(10));
        ASSERT_FALSE(classificata);
        EXPECT_EQ(classificata.errore().messaggio(), "Classificazione rifiutata" + motivo);
    }
}

// The program's rule of widths for other counts: widths no network could have are refused at once,
// as crea_rete would refuse them, however many layers are asked for (2147483647 took all memory).
TEST(Libreria, LeLarghezzeDelProgrammaHannoUnLimite) {
    const struct {
        int32_t layer, base, uscite;
        std::vector<int32_t> larghezze;  // empty: refused with this reason
        const char* motivo;
    } casi[] = {
        {10, 256, 10, {256, 230, 204, 179, 153, 128, 102, 76, 51, 10}, ""},
        {1, 0, 7, {7}, ""},
        {3, 2, 1, {2, 1, 1}, ""},
        {INT32_MAX, 256, 10, {}, "il layer 2147483645 avrebbe meno di 1 percettrone"},
        {INT32_MAX, INT32_MAX, 10, {}, "la rete avrebbe più di 2147483647 pesi"},
        {100'000, 50'000, 10, {}, "la rete avrebbe più di 2147483647 pesi"},
        {10, 4, 10, {}, "il layer 8 avrebbe meno di 1 percettrone"},
        {10, -256, 10, {}, "il layer 8 avrebbe meno di 1 percettrone"},
        {0, 256, 10, {}, "la rete non ha layer"},
        {-1, 256, 10, {}, "la rete non ha layer"},
        {10, 256, 0, {}, "il layer di uscita ha meno di 1 percettrone"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(std::to_string(caso.layer) + " layer, base " + std::to_string(caso.base));
        const auto larghezze = larghezze_del_programma(caso.layer, caso.base, caso.uscite);
        if (caso.larghezze.empty()) {
            ASSERT_FALSE(larghezze);
            EXPECT_EQ(larghezze.errore().messaggio(), std::string("Forma della rete non valida: ") + caso.motivo);
        } else {
            ASSERT_TRUE(larghezze) << larghezze.errore().messaggio();
            EXPECT_EQ(*larghezze, caso.larghezze);
            EXPECT_TRUE(crea_rete(784, *larghezze, 1));
        }
    }
    EXPECT_EQ(larghezze_del_programma(), *larghezze_del_programma(10, 256, 10));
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
                const SquadraForzata squadra({.membri = membri, .a_tempo = false});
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

// Every sample's class and output row at once: what classifica() gives each alone, bit for bit,
// on every set of kernels, on awkward shapes (padding lanes, a layer of width 1), on shares of
// threads that end inside a block of samples, and on the plain pass beyond the engine's bound.
TEST_P(LibreriaSuOgniInsieme, LaClassificazioneDiTuttiELaClassificazioneDiOgnuno) {
    const struct {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
    } forme[] = {{50, {10}}, {1, {1, 1}}, {300, {40, 1, 20, 3}}, {784, {64, 30, 10}}};
    uint32_t seme = 3;
    for (const auto& forma : forme) {
        const Insieme insieme = insieme_di_prova(forma.ingressi, forma.larghezze.back(), 601, seme);
        ReteNeurale rete = rete_seminata(forma.ingressi, forma.larghezze, seme++);
        ASSERT_TRUE(epoca_di_addestramento(rete, insieme.campioni(), 0.5));
        ReteNeurale oltre = rete;
        oltre.layers.back().percettroni[0].pesi[0] = 1e300;
        for (const ReteNeurale* caso : {&rete, &oltre}) {
            std::vector<int32_t> classi;
            std::vector<double> uscite;
            for (size_t i = 0; i < insieme.label.size(); ++i) {
                const auto risposta = classifica(*caso, insieme.campioni().pixel_di(i));
                ASSERT_TRUE(risposta);
                classi.push_back(risposta->classe);
                uscite.insert(uscite.end(), risposta->uscite.begin(), risposta->uscite.end());
            }
            SCOPED_TRACE(testing::Message() << forma.ingressi << " ingressi, "
                                            << forma.larghezze.size() << " layer"
                                            << (caso == &oltre ? ", oltre il limite" : ""));
            const auto tutte = classifica(*caso, insieme.campioni());
            ASSERT_TRUE(tutte) << tutte.errore().messaggio();
            EXPECT_EQ(tutte->classi, forma.larghezze.back());
            EXPECT_EQ(tutte->previsioni, classi);
            ASSERT_EQ(tutte->uscite.size(), uscite.size());
            EXPECT_EQ(std::memcmp(tutte->uscite.data(), uscite.data(),
                                  uscite.size() * sizeof(double)), 0);
        }
    }
    const Insieme insieme = insieme_di_prova(784, 10, 20, 1);
    const ReteNeurale rete = rete_seminata(784, {30, 10}, 1);
    const auto nessuna = classifica(rete, insieme.campioni().parte(0, 0));
    ASSERT_TRUE(nessuna);
    EXPECT_TRUE(nessuna->previsioni.empty() && nessuna->uscite.empty());
    const Insieme altri_pixel = insieme_di_prova(783, 10, 20, 1);
    const auto rifiutata = classifica(rete, altri_pixel.campioni());
    ASSERT_FALSE(rifiutata);
    EXPECT_EQ(rifiutata.errore().messaggio(),
              "Classificazione rifiutata: la rete legge 784 ingressi, ma i campioni hanno 783 pixel");
}

// Samples of values, classified and evaluated at once on every set of kernels, in shares of
// threads: the plain forward pass's rows and classes, bit for bit; the same for values beyond any
// bound of the engine, which the plain pass predicts. And the pixels as values pixel / 255.0 are
// the pixels' rows.
TEST_P(LibreriaSuOgniInsieme, IValoriSiClassificanoComeNelPassaggioSemplice) {
    const struct {
        int32_t ingressi;
        std::vector<int32_t> larghezze;
        double scala;
    } forme[] = {{4, {10, 3}, 2.0}, {64, {17, 10}, 16.0}, {1, {1, 1}, 1.0},
                 {300, {40, 1, 20, 3}, 1e3}, {20, {12, 4}, 1e300}};
    uint64_t seme = 3;
    for (const auto& forma : forme) {
        SCOPED_TRACE(testing::Message() << forma.ingressi << " ingressi, " << forma.larghezze.size()
                                        << " layer, valori fino a " << forma.scala);
        const CampioniDiValori valori =
            valori_a_caso(601, forma.ingressi, forma.larghezze.back(), forma.scala, seme);
        const ReteNeurale rete = rete_seminata(forma.ingressi, forma.larghezze, static_cast<uint32_t>(seme++));
        std::vector<double> righe;
        std::vector<int32_t> classi;
        TabellaLayer A = tabella_per(rete);
        for (size_t i = 0; i < valori.label.size(); ++i) {
            const std::span<const double> campione(&valori.valori[i * forma.ingressi],
                                                   static_cast<size_t>(forma.ingressi));
            for (size_t l = 0; l < rete.layers.size(); ++l)
                for (size_t k = 0; k < rete.layers[l].percettroni.size(); ++k)
                    A[l][k] = sigmoide(l == 0 ? campione : std::span<const double>(A[l - 1]),
                                       rete.layers[l].percettroni[k]);
            righe.insert(righe.end(), A.back().begin(), A.back().end());
            std::vector<double> uscita = A.back();
            classi.push_back(previsione_softmax(uscita));
            if (i % 50 == 0) {  // one sample alone
                const auto sola = classifica(rete, campione);
                ASSERT_TRUE(sola) << sola.errore().messaggio();
                EXPECT_EQ(sola->classe, classi.back());
                EXPECT_EQ(std::memcmp(sola->uscite.data(), A.back().data(), A.back().size() * sizeof(double)), 0);
            }
        }
        const auto tutte = classifica(rete, valori.campioni());
        ASSERT_TRUE(tutte) << tutte.errore().messaggio();
        EXPECT_EQ(tutte->previsioni, classi);
        ASSERT_EQ(tutte->uscite.size(), righe.size());
        EXPECT_EQ(std::memcmp(tutte->uscite.data(), righe.data(), righe.size() * sizeof(double)), 0);
        const auto valutazione = valuta(rete, valori.campioni());
        ASSERT_TRUE(valutazione) << valutazione.errore().messaggio();
        EXPECT_EQ(valutazione->previsioni, classi);
    }
    const Insieme insieme = insieme_di_prova(784, 10, 300, 9);
    const ReteNeurale rete = rete_seminata(784, {64, 30, 10}, 9);
    std::vector<double> valori(insieme.pixel.begin(), insieme.pixel.end());
    for (double& valore : valori) valore /= 255.0;
    const auto dai_pixel = classifica(rete, insieme.campioni());
    const auto dai_valori = classifica(rete, *campioni_da(std::span<const double>(valori), insieme.label, 784));
    ASSERT_TRUE(dai_pixel && dai_valori);
    EXPECT_EQ(dai_valori->previsioni, dai_pixel->previsioni);
    EXPECT_EQ(std::memcmp(dai_valori->uscite.data(), dai_pixel->uscite.data(),
                          dai_pixel->uscite.size() * sizeof(double)), 0);
}

// Samples of values are checked as pixels are, and each value must be finite.
TEST(Libreria, ICampioniDiValoriSiVerificano) {
    const std::vector<double> finiti = {0.5, -3.0, 1e300, -0.0, 0.0, 7.0};
    const std::vector<uint8_t> label = {0, 1, 2};
    const double nan = std::nan(""), infinito = HUGE_VAL;
    const struct {
        std::vector<double> valori;
        size_t label;
        int32_t ingressi;
        const char* motivo;
    } casi[] = {
        {finiti, 3, 0, "i campioni non hanno pixel"},
        {finiti, 2, 2, "6 valori non fanno 2 campioni di 2"},
        {finiti, 3, 4, "6 valori non fanno 3 campioni di 4"},
        {{0.5, -3.0, 1e300, nan, 0.0, 7.0}, 3, 2, "l'ingresso 1 del campione 1 è nan, servono valori finiti"},
        {{0.5, -3.0, 1e300, -0.0, 0.0, -infinito}, 3, 2, "l'ingresso 1 del campione 2 è -inf, servono valori finiti"},
        {{infinito, -3.0, 1e300, -0.0, 0.0, 7.0}, 3, 2, "l'ingresso 0 del campione 0 è inf, servono valori finiti"},
    };
    for (const auto& caso : casi) {
        const auto campioni = campioni_da(std::span<const double>(caso.valori),
                                          std::span(label).first(caso.label), caso.ingressi);
        ASSERT_FALSE(campioni) << caso.motivo;
        EXPECT_EQ(campioni.errore().messaggio(), std::string("Campioni non validi: ") + caso.motivo);
    }
    const auto campioni = campioni_da(std::span<const double>(finiti), label, 2);
    ASSERT_TRUE(campioni);
    EXPECT_TRUE(campioni->di_valori());
    EXPECT_EQ(campioni->valori_di(2).data(), &finiti[4]);
    EXPECT_EQ(campioni->parte(1, 5).valori_di(1).data(), &finiti[4]);
    EXPECT_EQ(campioni->parte(1, 5).label_di(1), 2);
    // The network must read as many inputs as the samples have.
    ReteNeurale rete = rete_seminata(3, {4, 3}, 1);
    const auto rifiutata = epoca_di_addestramento(rete, *campioni, 0.1);
    ASSERT_FALSE(rifiutata);
    EXPECT_EQ(rifiutata.errore().messaggio(),
              "Addestramento rifiutato: la rete legge 3 ingressi, ma i campioni hanno 2 valori");
    const std::vector<double> uno = {0.5, nan, 1.0};
    EXPECT_EQ(classifica(rete, std::span<const double>(uno).first(2)).errore().messaggio(),
              "Classificazione rifiutata: l'ingresso 1 del campione 0 è nan, servono valori finiti");
    EXPECT_EQ(classifica(rete, std::span<const double>(finiti).first(2)).errore().messaggio(),
              "Classificazione rifiutata: la rete legge 3 ingressi, ma i campioni hanno 2 valori");
    EXPECT_TRUE(classifica(rete, std::span<const double>(finiti).first(3)));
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
    // The images file alone: the same images, no labels, a view whose every label is 0.
    const auto sole = leggi_idx_immagini(cartella / "i");
    ASSERT_TRUE(sole) << sole.errore().messaggio();
    EXPECT_EQ(sole->pixel, insieme->pixel);
    EXPECT_TRUE(sole->label.empty());
    EXPECT_EQ(sole->numero(), 3u);
    const Campioni vista = sole->campioni().parte(1, 2);
    EXPECT_EQ(vista.numero, 2u);
    EXPECT_EQ(vista.pixel_di(1).data(), sole->pixel.data() + 16);
    EXPECT_EQ(vista.label_di(0) + vista.label_di(1), 0);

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
        // Sized against the file before the loader's limit is considered.
        {con(intestazione({0x803, 0xffffffff, 0xffff, 0xffff}), 0), intestazione({0x801, 0xffffffff}),
         "Errore nella lettura del file " + I + ": il file finisce prima delle immagini che annuncia"},
    };
    for (const auto& caso : casi) {
        scrivi_file(I, caso.immagini);
        scrivi_file(L, caso.label);
        const auto letto = leggi_idx(I, L);
        ASSERT_FALSE(letto) << caso.messaggio;
        EXPECT_EQ(letto.errore().messaggio(), caso.messaggio);
        // Read alone, the images file is refused for what is wrong with it, and read otherwise.
        const auto da_sole = leggi_idx_immagini(I);
        if (letto.errore().percorso == I) {
            ASSERT_FALSE(da_sole) << caso.messaggio;
            EXPECT_EQ(da_sole.errore().messaggio(), caso.messaggio);
        } else {
            ASSERT_TRUE(da_sole) << caso.messaggio << ": " << da_sole.errore().messaggio();
            EXPECT_EQ(da_sole->numero(), 3u);
        }
    }
    for (const auto& leggi : {+[](const std::string& i, const std::string& l) { return leggi_idx(i, l); },
                              +[](const std::string& i, const std::string&) { return leggi_idx_immagini(i); }}) {
        const auto mancante = leggi(cartella / "nessuno", L);
        ASSERT_FALSE(mancante);
        EXPECT_EQ(mancante.errore().codice, ENOENT);
        EXPECT_EQ(mancante.errore().percorso, cartella / "nessuno");
        const auto cartella_data = leggi(cartella.percorso.string(), L);
        ASSERT_FALSE(cartella_data);
        EXPECT_EQ(cartella_data.errore().codice, EISDIR);
    }
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
}  // namespace
// The sanitizer allocator's interface, which gcc's headers don't declare.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* blocco);
int __sanitizer_install_malloc_and_free_hooks(void (*allocazione)(const volatile void*, size_t),
                                              void (*rilascio)(const volatile void*));
}
namespace {
// Under AddressSanitizer an address-space limit can't be set (its shadow reserves terabytes): the
// allocator's hooks count the bytes held instead, and their peak since the count began.
size_t tenuti = 0, picco_tenuti = 0;
void all_allocazione(const volatile void*, size_t byte) {
    tenuti += byte;
    picco_tenuti = std::max(picco_tenuti, tenuti);
}
void al_rilascio(const volatile void* blocco) {
    tenuti -= std::min(tenuti, __sanitizer_get_allocated_size(blocco));
}
#endif

// From here on this process may take at most `byte` more bytes of memory: an address-space limit
// in a plain build, the allocator's count under AddressSanitizer. memoria_oltre_il_limite() tells
// whether the count passed it (a limit makes the allocation fail instead).
void limita_memoria(size_t byte) {
#if defined(__SANITIZE_ADDRESS__)
    static_cast<void>(byte);
    __sanitizer_install_malloc_and_free_hooks(all_allocazione, al_rilascio);
#else
    size_t pagine = 0;
    std::ifstream("/proc/self/statm") >> pagine;  // the address space in use
    rlimit limite{};
    limite.rlim_cur = limite.rlim_max = pagine * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + byte;
    setrlimit(RLIMIT_AS, &limite);
#endif
}

bool memoria_oltre_il_limite([[maybe_unused]] size_t byte) {
#if defined(__SANITIZE_ADDRESS__)
    return picco_tenuti > byte || picco_tenuti == 0;  // nothing counted: the hooks don't work
#else
    return false;
#endif
}

}  // namespace

#if GTEST_HAS_DEATH_TEST  // a child of its own, which WebAssembly has not
TEST(LibreriaMorte, UnIntestazioneCheMenteNonCostaMemoria) {
    if (sotto_emulatore())
        GTEST_SKIP() << "saltato sotto emulazione: qemu-user non applica RLIMIT_AS, che limiterebbe "
                        "l'emulatore stesso";
    // 950,000 images of 28 x 28 declared, 745 MB: in a 16-byte file, in a pipe that sends only the
    // header, and in a sparse images file of the full size whose labels file holds none of them;
    // the 16-byte file read alone too. Each is refused, holding under 50 MB.
    constexpr uint32_t numero = 950'000;
    CartellaTemporanea cartella;
    const std::string I = cartella / "i", L = cartella / "l", grande = cartella / "grande";
    scrivi_file(I, intestazione({0x803, numero, 28, 28}));
    scrivi_file(L, intestazione({0x801, numero}));
    scrivi_file(grande, intestazione({0x803, numero, 28, 28}));
    ASSERT_EQ(truncate(grande.c_str(), 16 + off_t{numero} * 784), 0);
    auto leggi_con_poca_memoria = [&] {
        // Pipes that hold the two headers and then end.
        int immagini[2], label[2];
        if (pipe(immagini) != 0 || pipe(label) != 0) std::_Exit(3);
        const auto testa_i = intestazione({0x803, numero, 28, 28}), testa_l = intestazione({0x801, numero});
        if (write(immagini[1], testa_i.data(), testa_i.size()) != 16 || write(label[1], testa_l.data(), 8) != 8)
            std::_Exit(3);
        close(immagini[1]);
        close(label[1]);
        const std::string tubo_i = "/proc/self/fd/" + std::to_string(immagini[0]);
        const std::string tubo_l = "/proc/self/fd/" + std::to_string(label[0]);
        constexpr size_t limite = size_t{50} << 20;
        limita_memoria(limite);
        for (const auto& [percorso_immagini, percorso_label] :
             {std::pair{I, L}, std::pair{tubo_i, tubo_l}, std::pair{grande, L}}) {
            const auto letto = leggi_idx(percorso_immagini, percorso_label);
            std::fprintf(stderr, "%s\n", letto ? "letto" : letto.errore().messaggio().c_str());
        }
        const auto sole = leggi_idx_immagini(I);
        std::fprintf(stderr, "%s\n", sole ? "letto" : sole.errore().messaggio().c_str());
        std::_Exit(memoria_oltre_il_limite(limite) ? 1 : 0);
    };
    EXPECT_EXIT(leggi_con_poca_memoria(), testing::ExitedWithCode(0),
                "^Errore nella lettura del file " + I + ": il file finisce prima delle immagini che annuncia\n"
                // The pipe: where the address-space limit is set, the loader's limit (a quarter of
                // it) refuses the header first.
                "Errore nel[^ ]* [^/]+ /proc/self/fd/[0-9]+: (il file finisce prima delle immagini che annuncia|"
                "950000 immagini di 28 x 28 pixel superano il limite del caricatore)\n"
                "Errore nella lettura del file " + L + ": il file finisce prima delle etichette che annuncia\n"
                "Errore nella lettura del file " + I + ": il file finisce prima delle immagini che annuncia\n$");
}
#endif

TEST(Libreria, UnFlussoIdxSiLeggeComeUnFile) {
    // The same pair through pipes, read as it comes in several blocks: the same samples; one byte
    // more or less in either, refused. 300 images, and 8,000 (6 MB), whose array grows past the
    // sizes at which its memory is asked for in large pages.
    const auto coppia = [](uint32_t numero) {
        std::pair<std::vector<unsigned char>, std::vector<unsigned char>> file{
            con(intestazione({0x803, numero, 28, 28}), size_t{numero} * 784), con(intestazione({0x801, numero}), numero)};
        for (size_t i = 16; i < file.first.size(); ++i) file.first[i] = static_cast<unsigned char>(i * 7);
        for (size_t i = 8; i < file.second.size(); ++i) file.second[i] = static_cast<unsigned char>(i % 10);
        return file;
    };
    const auto [immagini, label] = coppia(300);
    const auto [molte_immagini, molte_label] = coppia(8000);
    CartellaTemporanea cartella;
    const std::string I = cartella / "i", L = cartella / "l";
    const struct {
        std::vector<unsigned char> immagini, label;
        std::string motivo;  // empty: read
    } casi[] = {
        {immagini, label, ""},
        {molte_immagini, molte_label, ""},
        {con(immagini, 1), label, "il file è più lungo di quanto dice la sua intestazione"},
        {std::vector(immagini.begin(), immagini.end() - 1), label, "il file finisce prima delle immagini che annuncia"},
        {immagini, std::vector(label.begin(), label.end() - 1), "il file finisce prima delle etichette che annuncia"},
        // A stream's header past the loader's limit is refused before a byte of it is stored.
        {intestazione({0x803, 0xffffffff, 0xffff, 0xffff}), intestazione({0x801, 0xffffffff}),
         "4294967295 immagini di 65535 x 65535 pixel superano il limite del caricatore"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.motivo);
        scrivi_file(I, caso.immagini);
        scrivi_file(L, caso.label);
        int tubo_i[2], tubo_l[2];
        ASSERT_EQ(pipe(tubo_i), 0);
        ASSERT_EQ(pipe(tubo_l), 0);
        std::thread scrittore([&] {
            // Written from a thread: the images don't fit in a pipe's buffer. SIGPIPE blocked
            // here, a write after the reader is gone fails with EPIPE instead.
            sigset_t tubo_rotto;
            sigemptyset(&tubo_rotto);
            sigaddset(&tubo_rotto, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &tubo_rotto, nullptr);
            if (write(tubo_l[1], caso.label.data(), caso.label.size()) < 0) std::abort();
            close(tubo_l[1]);
            for (size_t fatti = 0; fatti < caso.immagini.size();) {
                const ssize_t scritti = write(tubo_i[1], caso.immagini.data() + fatti, caso.immagini.size() - fatti);
                if (scritti <= 0) break;
                fatti += static_cast<size_t>(scritti);
            }
            close(tubo_i[1]);
        });
        const std::string percorso_i = "/proc/self/fd/" + std::to_string(tubo_i[0]);
        const auto letto = leggi_idx(percorso_i, "/proc/self/fd/" + std::to_string(tubo_l[0]));
        close(tubo_i[0]);  // a writer still blocked on a refused file gets EPIPE
        scrittore.join();
        close(tubo_l[0]);
        if (caso.motivo.empty()) {
            ASSERT_TRUE(letto) << letto.errore().messaggio();
            const auto da_file = leggi_idx(I, L);
            ASSERT_TRUE(da_file);
            EXPECT_EQ(letto->pixel, da_file->pixel);
            EXPECT_EQ(letto->label, da_file->label);
            EXPECT_EQ(letto->numero(), caso.label.size() - 8);
            EXPECT_TRUE(std::equal(letto->pixel.begin(), letto->pixel.end(), caso.immagini.begin() + 16,
                                   caso.immagini.end()));
        } else {
            ASSERT_FALSE(letto);
            EXPECT_EQ(letto.errore().motivo, caso.motivo);
        }
    }
}

#if CLASSIFICATORE_CON_ZLIB
namespace {

// The bytes compressed with gzip, as gzip(1) would write them.
std::vector<unsigned char> compresso(const std::vector<unsigned char>& byte) {
    z_stream flusso{};
    EXPECT_EQ(deflateInit2(&flusso, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> uscita(deflateBound(&flusso, byte.size()));
    flusso.next_in = const_cast<unsigned char*>(byte.data());
    flusso.avail_in = static_cast<uInt>(byte.size());
    flusso.next_out = uscita.data();
    flusso.avail_out = static_cast<uInt>(uscita.size());
    EXPECT_EQ(deflate(&flusso, Z_FINISH), Z_STREAM_END);
    uscita.resize(flusso.total_out);
    deflateEnd(&flusso);
    return uscita;
}

std::vector<unsigned char> unite(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace
#endif

// IDX files compressed with gzip, as MNIST is downloaded: read as the files they hold, either or
// both compressed, a file of two gzip members as their contents one after the other; damaged or
// cut short, refused with the reason. Without zlib, refused as such.
TEST(Libreria, IlLettoreIdxLeggeIFileCompressiConGzip) {
#if !CLASSIFICATORE_CON_ZLIB
    // A build without zlib (no zlib for its processor) refuses them, saying so.
    CartellaTemporanea cartella;
    scrivi_file(cartella / "i.gz", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3});
    scrivi_file(cartella / "l", con(intestazione({0x801, 0}), 0));
    const auto letti = leggi_idx(cartella / "i.gz", cartella / "l");
    ASSERT_FALSE(letti);
    EXPECT_EQ(letti.errore().messaggio(), "Errore nella lettura del file " + cartella / "i.gz" +
                                              ": il file è compresso con gzip, e questa build della libreria "
                                              "non ha zlib: va decompresso prima (gunzip)");
#else
    std::vector<unsigned char> immagini = con(intestazione({0x803, 300, 28, 28}), 300 * 784);
    std::vector<unsigned char> label = con(intestazione({0x801, 300}), 300);
    for (size_t i = 16; i < immagini.size(); ++i) immagini[i] = static_cast<unsigned char>(i % 7 ? 0 : i * 13);
    for (size_t i = 8; i < label.size(); ++i) label[i] = static_cast<unsigned char>(i % 10);
    CartellaTemporanea cartella;
    const std::string I = cartella / "i", L = cartella / "l", IG = cartella / "i.gz", LG = cartella / "l.gz";
    scrivi_file(I, immagini);
    scrivi_file(L, label);
    const auto semplici = leggi_idx(I, L);
    ASSERT_TRUE(semplici);
    const auto gz_i = compresso(immagini), gz_l = compresso(label);
    ASSERT_LT(gz_i.size(), immagini.size() / 2);
    const std::vector<unsigned char> metà(immagini.begin(), immagini.begin() + 100'016),
        resto(immagini.begin() + 100'016, immagini.end());
    const struct {
        const char* nome;
        std::vector<unsigned char> immagini, label;
        std::string motivo;  // empty: the same samples as the plain files
    } casi[] = {
        {"entrambi", gz_i, gz_l, ""},
        {"le immagini", gz_i, label, ""},
        {"le etichette", immagini, gz_l, ""},
        {"due membri", unite(compresso(metà), compresso(resto)), gz_l, ""},
        {"troncato", {gz_i.begin(), gz_i.end() - 20}, gz_l,
         "il file compresso finisce prima della fine dei suoi dati: è troncato"},
        {"troncato nell'intestazione", {gz_i.begin(), gz_i.begin() + 5}, gz_l,
         "il file compresso finisce prima della fine dei suoi dati: è troncato"},
        {"danneggiato", [&] { auto d = gz_i; d[d.size() / 2] ^= 0xff; return d; }(), gz_l,
         "i dati compressi con gzip sono danneggiati"},
        {"con byte in coda", unite(gz_i, {1, 2, 3}), gz_l, "i dati compressi con gzip sono danneggiati"},
        {"un byte in più", compresso(con(immagini, 1)), gz_l, "il file è più lungo di quanto dice la sua intestazione"},
        {"un'immagine in meno", compresso({immagini.begin(), immagini.end() - 784}), gz_l,
         "il file finisce prima delle immagini che annuncia"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        scrivi_file(IG, caso.immagini);
        scrivi_file(LG, caso.label);
        const auto letti = leggi_idx(IG, LG), sole = leggi_idx_immagini(IG);
        if (caso.motivo.empty()) {
            ASSERT_TRUE(letti) << letti.errore().messaggio();
            EXPECT_EQ(letti->pixel, semplici->pixel);
            EXPECT_EQ(letti->label, semplici->label);
            EXPECT_EQ(letti->righe, 28);
            ASSERT_TRUE(sole) << sole.errore().messaggio();
            EXPECT_EQ(sole->pixel, semplici->pixel);
        } else {
            ASSERT_FALSE(letti);
            EXPECT_EQ(letti.errore().percorso, IG);
            EXPECT_EQ(letti.errore().codice, 0);
            EXPECT_TRUE(letti.errore().motivo.starts_with(caso.motivo)) << letti.errore().motivo;
            ASSERT_FALSE(sole);
            EXPECT_EQ(sole.errore().messaggio(), letti.errore().messaggio());
        }
    }
#endif
}

#if GTEST_HAS_DEATH_TEST  // a child of its own, which WebAssembly has not
#if CLASSIFICATORE_CON_ZLIB
// A gzip bomb: 1 KB of compressed zeros whose header declares 200,000 images of 28 x 28 (157 MB)
// and whose 1 MB of content holds a few. It is refused as short having held about what it
// decompressed to, under 50 MB (the resident peak in a plain build, the allocator's count under
// AddressSanitizer, in a child).
TEST(LibreriaMorte, UnFileCompressoCheMenteNonCostaMemoria) {
    CartellaTemporanea cartella;
    const std::string I = cartella / "i.gz", L = cartella / "l.gz";
    const auto bomba = compresso(con(intestazione({0x803, 200'000, 28, 28}), size_t{1} << 20));
    ASSERT_LT(bomba.size(), 4096u);
    scrivi_file(I, bomba);
    scrivi_file(L, compresso(con(intestazione({0x801, 200'000}), 200'000)));
    auto leggi_e_misura = [&] {
        constexpr size_t limite = size_t{50} << 20;
        size_t pagine = 0, residenti = 0;
        std::ifstream("/proc/self/statm") >> pagine >> residenti;
        const size_t prima = residenti * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#if defined(__SANITIZE_ADDRESS__)
        limita_memoria(limite);  // the allocator's count
#endif
        const auto letto = leggi_idx(I, L);
        std::fprintf(stderr, "%s\n", letto ? "letto" : letto.errore().messaggio().c_str());
        rusage uso{};
        getrusage(RUSAGE_SELF, &uso);
        const size_t picco = static_cast<size_t>(uso.ru_maxrss) * 1024;
        const bool troppa = memoria_oltre_il_limite(limite) || (!sotto_emulatore() && picco > prima + limite);
        std::_Exit(troppa ? 1 : 0);
    };
    // Where the machine's memory is small, the loader's limit refuses the header before a byte.
    EXPECT_EXIT(leggi_e_misura(), testing::ExitedWithCode(0),
                "^Errore nel[^ ]* [^/]+ " + I + ": (il file finisce prima delle immagini che annuncia|"
                "200000 immagini di 28 x 28 pixel superano il limite del caricatore)\n$");
}
#endif
#endif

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
