"""The threads a call may use (`fili=`), and an epoch given in parts: neither changes a bit."""

import pickle

import numpy as np
import pytest

import classificatore
from conftest import parametri, stessi_bit


def _campioni(numero, seme):
    generatore = np.random.default_rng(seme)
    immagini = generatore.integers(0, 256, size=(numero, 784), dtype=np.uint8)
    immagini[generatore.random(immagini.shape) < 0.7] = 0  # sparse, as digits are
    return immagini, generatore.integers(0, 10, size=numero, dtype=np.uint8)


def _rete():
    return classificatore.Rete(784, [64, 30, 10], seme=21)


def test_ogni_numero_di_fili_da_gli_stessi_bit():
    immagini, label = _campioni(1200, 1)
    risultati = []
    for fili in (1, 2, 3, None):
        rete = _rete()
        conteggi = [rete.addestra(immagini, label, fili=fili)]
        conteggi += rete.fase_di_addestramento(immagini, label, epoche=1, fili=fili)
        if fili == 1:
            assert rete.membri_ultima_squadra == 1
        assert 1 <= rete.membri_ultima_squadra <= (fili or 8)
        valutazione = rete.valuta(immagini, label, fili=fili)
        classi, uscite = rete.classifica(immagini, fili=fili)
        risultati.append((conteggi, parametri(rete), valutazione, classi, uscite.tobytes()))
    primo = risultati[0]
    for altro in risultati[1:]:
        assert altro[0] == primo[0]
        assert stessi_bit(altro[1], primo[1])
        assert altro[2] == primo[2]
        assert np.array_equal(altro[3], primo[3]) and altro[4] == primo[4]


@pytest.mark.parametrize("fili", [0, -1, 1.0, "2", True, [2]])
def test_fili_che_non_sono_un_numero_di_fili_sono_rifiutati(piccola, fili):
    rete, immagini, label = piccola
    prima = parametri(rete)
    chiamate = [
        lambda: rete.addestra(immagini, label, fili=fili),
        lambda: rete.fase_di_addestramento(immagini, label, epoche=2, fili=fili),
        lambda: rete.valuta(immagini, label, fili=fili),
        lambda: rete.classifica(immagini, fili=fili),
    ]
    for chiamata in chiamate:
        with pytest.raises(ValueError, match="^fili: "):
            chiamata()
    assert stessi_bit(parametri(rete), prima)
    assert rete.membri_ultima_squadra == 0


def test_fili_di_numpy_o_piu_dei_processori():
    immagini, label = _campioni(50, 2)
    atteso = _rete().addestra(immagini, label)
    assert _rete().addestra(immagini, label, fili=np.int64(2)) == atteso
    assert _rete().addestra(immagini, label, fili=2**40) == atteso


def _in_parti(rete, immagini, label, passo, cambio_dopo=None, cambio=None):
    conteggi = []
    for da in range(0, len(label), passo):
        conteggi.append(rete.addestra(immagini[da:da + passo], label[da:da + passo]).corrette)
        if da + passo == cambio_dopo:
            cambio(rete)
    return sum(conteggi)


def test_un_epoca_in_parti_da_i_bit_di_una_chiamata():
    immagini, label = _campioni(700, 3)
    intera = _rete()
    corrette = intera.addestra(immagini, label).corrette
    for passo in (100, 1, 333):
        rete = _rete()
        assert _in_parti(rete, immagini, label, passo) == corrette, passo
        assert stessi_bit(parametri(rete), parametri(intera)), passo


def test_un_peso_cambiato_tra_due_parti_e_quello_che_si_addestra():
    """Each part after the change trains the weights as set, never the copy the last part left:
    as a copy of the network made then (pickle: a new state, packed afresh) trains them."""
    immagini, label = _campioni(600, 4)

    def cambia(rete):
        pesi = rete.pesi(0)
        pesi[3, 200] += 0.25
        rete.imposta_pesi(0, pesi)
        bias = rete.bias(-1)
        bias[2] = -0.0 if bias[2] == 0 else -bias[2]
        rete.imposta_bias(-1, bias)

    rete = _rete()
    corrette = _in_parti(rete, immagini, label, 100, cambio_dopo=300, cambio=cambia)
    attesa = _rete()
    attese = attesa.addestra(immagini[:300], label[:300]).corrette
    cambia(attesa)
    attesa = pickle.loads(pickle.dumps(attesa))
    attese += attesa.addestra(immagini[300:], label[300:]).corrette
    assert corrette == attese
    assert stessi_bit(parametri(rete), parametri(attesa))
