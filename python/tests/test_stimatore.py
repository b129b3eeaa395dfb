"""classificatore.Classificatore: scikit-learn's own checks, and the estimator as the module's
network: the same bits as the Rete it trains, labels of any kind, partial_fit's rules, its
probabilities, its seed and threads, pickling, the grid searches of threads and processes."""

import io
import pickle

import numpy as np
import pytest
from joblib import parallel_backend
from joblib.externals.loky import get_reusable_executor
from sklearn.datasets import load_digits
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from sklearn.utils.estimator_checks import parametrize_with_checks

import classificatore
from classificatore import Classificatore, Rete
from conftest import parametri, stessi_bit


@parametrize_with_checks([Classificatore()])
def test_i_controlli_di_scikit_learn(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def cifre():
    """400 of scikit-learn's 8x8 digits: features 0 to 16 scaled to 0..1, labels 0..9."""
    dati = load_digits()
    return dati.data[:400] / 16.0, dati.target[:400]


def test_addestra_la_rete_del_modulo_con_i_suoi_bit(cifre):
    X, y = cifre
    stimatore = Classificatore(larghezze=(24, 12), tasso=0.2, epoche=4, random_state=2026)
    stimatore.fit(X, y)
    rete = Rete(64, [24, 12, 10], seme=2026)
    conteggi = [rete.addestra(X, y, tasso=0.2) for _ in range(4)]
    assert stimatore.rete_.byte() == rete.byte()
    assert stimatore.conteggi_ == conteggi and stimatore.n_iter_ == 4
    classi, _ = rete.classifica(X)
    np.testing.assert_array_equal(stimatore.predict(X), classi)
    assert stimatore.score(X, y) == rete.valuta(X, y).accuratezza


def test_stessi_bit_a_ogni_adattamento_e_con_ogni_numero_di_fili(cifre):
    X, y = cifre
    bit = {Classificatore(larghezze=(30,), epoche=3, random_state=5, n_jobs=fili)
           .fit(X, y).rete_.byte() for fili in (None, 1, 4, -1, 1)}
    assert len(bit) == 1


def test_i_byte_sono_pixel_letti_come_valore_su_255():
    generatore = np.random.default_rng(3)
    immagini = generatore.integers(0, 256, size=(120, 20), dtype=np.uint8)
    label = generatore.integers(0, 4, size=120)
    da_byte = Classificatore(larghezze=(8,), epoche=3, random_state=9).fit(immagini, label)
    da_reali = Classificatore(larghezze=(8,), epoche=3, random_state=9).fit(immagini / 255, label)
    assert stessi_bit(parametri(da_byte.rete_), parametri(da_reali.rete_))
    np.testing.assert_array_equal(da_byte.predict_proba(immagini),
                                  da_reali.predict_proba(immagini / 255))


@pytest.mark.parametrize("label", [
    np.array(["tre", "uno", "due"] * 20),
    np.array([7, -1, 300] * 20),
    np.array([1.0, 3.0, 2.0] * 20),
    np.array([True, False] * 30),
], ids=["testi", "interi sparsi", "reali", "bool"])
def test_le_label_di_ogni_tipo_sono_le_uscite_in_ordine(label):
    X = np.random.default_rng(1).random((len(label), 5))
    stimatore = Classificatore(larghezze=(6,), epoche=2, random_state=4).fit(X, label)
    np.testing.assert_array_equal(stimatore.classes_, np.unique(label))
    assert stimatore.rete_.larghezze == [6, len(np.unique(label))]
    previste = stimatore.predict(X)
    assert previste.dtype == label.dtype and set(previste) <= set(label)
    # Class i is output i: the same network trained on the labels' indices answers the same.
    indici = np.searchsorted(np.unique(label), label)
    rete = Rete(5, [6, len(stimatore.classes_)], seme=4)
    for _ in range(2):
        rete.addestra(X, indici)
    assert rete.byte() == stimatore.rete_.byte()


def test_partial_fit_segue_le_regole_di_scikit_learn(cifre):
    X, y = cifre
    nuovo = Classificatore()
    with pytest.raises(ValueError, match="classes: serve alla prima chiamata di partial_fit"):
        nuovo.partial_fit(X, y)
    with pytest.raises(ValueError, match=r"y: le label \[9\] non sono tra le classi \[0, 1\]"):
        nuovo.partial_fit(X[:3], np.array([0, 9, 1]), classes=[0, 1])
    assert not hasattr(nuovo, "classes_") and not hasattr(nuovo, "rete_")
    stimatore = Classificatore(larghezze=(16,), random_state=8)
    for parte in range(4):  # epochs given in parts of 100, as one call each
        stimatore.partial_fit(X[100 * parte:100 * (parte + 1)], y[100 * parte:100 * (parte + 1)],
                              classes=np.arange(10) if parte == 0 else None)
    rete = Rete(64, [16, 10], seme=8)
    conteggi = [rete.addestra(X[100 * p:100 * (p + 1)], y[100 * p:100 * (p + 1)]) for p in range(4)]
    assert stimatore.rete_.byte() == rete.byte() and stimatore.conteggi_ == conteggi
    assert stimatore.n_iter_ == 4
    intera = Rete(64, [16, 10], seme=8)
    intera.addestra(X, y)
    assert intera.byte() == rete.byte()  # the parts train the bits of one epoch over the whole
    with pytest.raises(ValueError, match=r"classes: \[0, 1, .*, 10\], non sono le classi della"):
        stimatore.partial_fit(X, y, classes=np.arange(11))
    prima = stimatore.rete_.byte()
    with pytest.raises(ValueError, match=r"y: le label \[10\] non sono tra le classi"):
        stimatore.partial_fit(X[:3], np.array([1, 10, 2]))
    with pytest.raises(ValueError, match="features"):
        stimatore.partial_fit(X[:, :20], y)
    assert stimatore.rete_.byte() == prima
    # After fit, partial_fit goes on with fit's network and classes.
    continuato = Classificatore(larghezze=(16,), epoche=2, random_state=8).fit(X, y)
    continuato.partial_fit(X, y)
    rete = Rete(64, [16, 10], seme=8)
    for _ in range(3):
        rete.addestra(X, y)
    assert continuato.rete_.byte() == rete.byte() and continuato.n_iter_ == 3


def test_predict_proba_e_la_softmax_del_programma(cifre):
    X, y = cifre
    stimatore = Classificatore(larghezze=(20,), epoche=5, random_state=3).fit(X, y)
    probabilita = stimatore.predict_proba(X)
    assert probabilita.shape == (len(X), 10)
    np.testing.assert_allclose(probabilita.sum(axis=1), 1.0, rtol=0, atol=4e-16)
    classi, uscite = stimatore.rete_.classifica(X)
    np.testing.assert_array_equal(np.argmax(probabilita, axis=1), classi)
    np.testing.assert_allclose(probabilita, classificatore.softmax(uscite), rtol=1e-6)
    np.testing.assert_array_equal(stimatore.predict_log_proba(X), np.log(probabilita))


def test_la_softmax_del_programma_da_ogni_classe_come_classifica(mnist):
    immagini, label = mnist
    rete = Rete(784, [30, 10], seme=1)
    rete.addestra(immagini[:2000], label[:2000])
    classi, uscite = rete.classifica(immagini)
    # Outputs closer than float32 resolves are equal in the softmax, the lowest index winning.
    np.testing.assert_array_equal(np.argmax(classificatore.softmax(uscite), axis=1), classi)
    # Ties the float32 exponentials make: the first of two equal outputs, not the larger.
    uscite = np.array([[0.5, 0.5 + 1e-9, 0.1], [0.2, 0.7, 0.7]])
    np.testing.assert_array_equal(np.argmax(classificatore.softmax(uscite), axis=1), [0, 1])
    for vuoto in (np.zeros((0, 3)), np.zeros((2, 0))):
        assert classificatore.softmax(vuoto).shape == vuoto.shape
    np.testing.assert_array_equal(classificatore.softmax([[1, 1]]), [[0.5, 0.5]])  # converted
    for sbagliato in (np.zeros(3), np.zeros((2, 2, 2)), np.array([["a", "b"]]), None):
        with pytest.raises(ValueError, match=r"uscite: serve un array di numeri di forma"):
            classificatore.softmax(sbagliato)


@pytest.mark.parametrize("stato, seme", [
    (0, 0), (2**32 - 1, 2**32 - 1), (np.int16(77), 77),
    (np.random.RandomState(5), np.random.RandomState(5).randint(0, 2**32, dtype=np.int64)),
    (np.random.default_rng(5), np.random.default_rng(5).integers(0, 2**32)),
], ids=["0", "2**32-1", "int16", "RandomState", "Generator"])
def test_random_state_e_il_seme_della_rete(cifre, stato, seme):
    X, y = cifre
    stimatore = Classificatore(larghezze=(5,), epoche=1, random_state=stato).fit(X[:50], y[:50])
    assert stimatore.rete_.seme == seme


def test_senza_random_state_ogni_adattamento_ha_un_seme_suo(cifre):
    X, y = cifre
    stimatore = Classificatore(larghezze=(5,), epoche=1)
    semi = {stimatore.fit(X[:50], y[:50]).rete_.seme for _ in range(4)}
    assert len(semi) == 4 and None not in semi


@pytest.mark.parametrize("parametro, valore, messaggio", [
    ("larghezze", (10, 0), r"larghezze: \(10, 0\), servono interi da 1 in su"),
    ("larghezze", ("10",), "larghezze: "),
    ("larghezze", 2.5, "larghezze: 2.5, "),
    ("tasso", 0.0, "tasso: 0.0, serve un numero finito maggiore di 0"),
    ("tasso", float("nan"), "tasso: nan"),
    ("tasso", "0.1", "tasso: '0.1'"),
    ("epoche", 0, "epoche: 0, serve un intero da 1 in su"),
    ("epoche", 2.0, "epoche: 2.0"),
    ("random_state", -1, r"random_state: -1, serve un intero da 0 a 2\*\*32 - 1"),
    ("random_state", 2**32, "random_state: 4294967296"),
    ("random_state", "42", "random_state: '42'"),
    ("n_jobs", 0, "n_jobs: 0, serve un intero diverso da 0 o None"),
    ("n_jobs", 1.5, "n_jobs: 1.5"),
    ("verbose", -1, "verbose: -1, serve un intero da 0 in su"),
])
def test_un_parametro_sbagliato_e_un_value_error_che_lo_nomina(cifre, parametro, valore,
                                                               messaggio):
    X, y = cifre
    stimatore = Classificatore(**{parametro: valore})
    with pytest.raises(ValueError, match=messaggio):
        stimatore.fit(X, y)
    with pytest.raises(ValueError, match=messaggio):
        stimatore.partial_fit(X, y, classes=np.arange(10))
    assert not hasattr(stimatore, "rete_") and not hasattr(stimatore, "classes_")


def test_piu_classi_di_quante_la_rete_ne_distingua():
    X = np.zeros((257, 2))
    with pytest.raises(ValueError, match="y: 257 classi, la rete ne distingue al più 256"):
        Classificatore().fit(X, np.arange(257))
    assert Classificatore(larghezze=(), epoche=1).fit(X[:256], np.arange(256)).rete_.classi == 256


def test_si_ferma_dopo_un_epoca_perfetta():
    X = np.array([[0.0, 1.0], [1.0, 0.0]] * 10)
    y = np.array([0, 1] * 10)
    stimatore = Classificatore(larghezze=(4,), tasso=0.5, epoche=500, random_state=1).fit(X, y)
    assert stimatore.n_iter_ < 500 and stimatore.conteggi_[-1].perfetta
    assert not any(c.perfetta for c in stimatore.conteggi_[:-1])


def test_verbose_e_il_richiamo_a_ogni_epoca(cifre, capsys):
    X, y = cifre
    visti = []

    def richiamo(epoca, conteggio, stimatore):
        visti.append((epoca, conteggio, stimatore.score(X, y)))

    stimatore = Classificatore(larghezze=(12,), epoche=3, random_state=6, verbose=1)
    stimatore.fit(X, y, a_ogni_epoca=richiamo)
    righe = capsys.readouterr().out.splitlines()
    assert [r.split(" (")[0] for r in righe] == [
        f"Epoca {e}: addestramento {c.percentuale}%" for e, c in enumerate(stimatore.conteggi_, 1)]
    assert all(f"({c.corrette}/{c.totale}), " in r and r.endswith(" s")
               for r, c in zip(righe, stimatore.conteggi_))
    assert [(e, c) for e, c, _ in visti] == list(enumerate(stimatore.conteggi_, 1))
    assert visti[-1][2] == stimatore.score(X, y)  # the estimator is usable as it trains
    stimatore.set_params(verbose=0).partial_fit(X, y, a_ogni_epoca=richiamo)
    assert capsys.readouterr().out == "" and visti[-1][0] == 4


def test_il_richiamo_muove_una_barra_di_tqdm(cifre):
    tqdm = pytest.importorskip("tqdm").tqdm
    X, y = cifre
    uscita = io.StringIO()
    with tqdm(total=3, file=uscita, ascii=True) as barra:
        Classificatore(epoche=3, random_state=1).fit(
            X, y, a_ogni_epoca=lambda epoca, conteggio, stimatore: barra.update())
        assert barra.n == 3
    assert "3/3" in uscita.getvalue()


def test_coefs_e_intercepts_sono_copie_dei_pesi(cifre):
    X, y = cifre
    stimatore = Classificatore(larghezze=(7, 5), epoche=1, random_state=2).fit(X, y)
    assert [p.shape for p in stimatore.coefs_] == [(64, 7), (7, 5), (5, 10)]
    assert [b.shape for b in stimatore.intercepts_] == [(7,), (5,), (10,)]
    for layer, (pesi, bias) in enumerate(zip(stimatore.coefs_, stimatore.intercepts_)):
        np.testing.assert_array_equal(pesi, stimatore.rete_.pesi(layer).T)
        np.testing.assert_array_equal(bias, stimatore.rete_.bias(layer))
    stimatore.coefs_[0][:] = 0.0
    assert stimatore.coefs_[0].any()
    assert not hasattr(Classificatore(), "coefs_")


def test_si_mette_in_pickle_adattato_e_continua_uguale(cifre):
    X, y = cifre
    stimatore = Classificatore(larghezze=(10,), epoche=2, random_state=12).fit(X, y)
    copia = pickle.loads(pickle.dumps(stimatore))
    assert copia.rete_.byte() == stimatore.rete_.byte() and copia.rete_.seme == 12
    np.testing.assert_array_equal(copia.predict_proba(X), stimatore.predict_proba(X))
    copia.partial_fit(X, y)
    stimatore.partial_fit(X, y)
    assert copia.rete_.byte() == stimatore.rete_.byte()


def test_la_ricerca_a_griglia_con_fili_e_con_processi_da_lo_stesso_esito(cifre):
    X, y = cifre
    griglia = {"larghezze": [(8,), (16,)], "tasso": [0.1, 0.3]}
    esiti = []
    try:
        for backend in ("threading", "loky"):
            ricerca = GridSearchCV(Classificatore(epoche=3, random_state=0), griglia,
                                   cv=StratifiedKFold(3, shuffle=True, random_state=0))
            with parallel_backend(backend, n_jobs=2):
                ricerca.fit(X, y)
            esiti.append((ricerca.best_params_, ricerca.cv_results_["split0_test_score"],
                          ricerca.cv_results_["mean_test_score"],
                          ricerca.best_estimator_.rete_.byte()))
    finally:
        get_reusable_executor().shutdown(wait=True)  # the worker processes, stopped here
    (parametri_fili, *punteggi_fili, bit_fili), (parametri_processi, *punteggi_processi,
                                                   bit_processi) = esiti
    assert parametri_fili == parametri_processi and bit_fili == bit_processi
    for a, b in zip(punteggi_fili, punteggi_processi):
        np.testing.assert_array_equal(a, b)
    assert len(set(esiti[0][2])) > 1  # the grid's points differ: the search chose
