"""The threads a call may use (`fili=`), and an epoch given in parts: neither changes a bit."""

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
