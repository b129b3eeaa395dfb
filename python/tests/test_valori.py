"""Samples of float values: read as they are, with the bits of the same values given as pixels;
floating dtypes converted to float64 exactly, every other dtype but uint8 refused."""

import numpy as np
import pytest

import classificatore
from conftest import parametri, stessi_bit


def addestrata(ingressi, larghezze, immagini, label, epoche=2, seme=11):
    """A network trained on these samples; its counts, evaluation and classification of them."""
    rete = classificatore.Rete(ingressi, larghezze, seme=seme)
    conteggi = [(c.corrette, c.totale) for c in (rete.addestra(immagini, label, tasso=0.1)
                                                 for _ in range(epoche))]
    valutazione = rete.valuta(immagini, label)
    classi, uscite = rete.classifica(immagini)
    return rete, conteggi, valutazione, classi, uscite


def stessi_risultati(a, b):
    """Whether two addestrata() gave the same counts, predictions, output bits and weight bits."""
    rete_a, conteggi_a, valutazione_a, classi_a, uscite_a = a
    rete_b, conteggi_b, valutazione_b, classi_b, uscite_b = b
    return (conteggi_a == conteggi_b and valutazione_a == valutazione_b
            and np.array_equal(classi_a, classi_b)
            and np.array_equal(uscite_a.view(np.uint64), uscite_b.view(np.uint64))
            and stessi_bit(parametri(rete_a), parametri(rete_b)))


def test_i_pixel_come_valori_su_255_danno_i_bit_dei_pixel(piccola, mnist):
    _, immagini, label = piccola
    assert stessi_risultati(addestrata(12, [6, 5, 3], immagini, label),
                            addestrata(12, [6, 5, 3], immagini / 255.0, label))
    # The program's network on MNIST, where the engine and the team train.
    immagini, label = mnist
    larghezze = classificatore.larghezze_del_programma()
    assert stessi_risultati(addestrata(784, larghezze, immagini[:600], label[:600], epoche=1),
                            addestrata(784, larghezze, immagini[:600] / 255.0, label[:600], epoche=1))


def test_i_dtype_in_virgola_mobile_e_le_viste_danno_gli_stessi_valori():
    generatore = np.random.default_rng(3)
    # float16 values, held exactly by float32 and float64 alike; negative, zeros of both signs.
    valori = generatore.normal(size=(50, 4)).astype(np.float16)
    valori[::7, 1] = 0.0
    valori[::5, 2] = -0.0
    label = generatore.integers(0, 3, size=50)
    attesi = addestrata(4, [5, 3], valori.astype(np.float64), label)
    for come in (valori, valori.astype(np.float32), np.asfortranarray(valori.astype(np.float64)),
                 np.repeat(valori.astype(np.float64), 2, axis=1)[:, ::2],
                 valori.astype(np.float64).reshape(50, 2, 2)):
        assert stessi_risultati(addestrata(4, [5, 3], come, label), attesi), come.dtype


def test_valori_di_qualunque_misura_su_una_rete_di_un_layer():
    generatore = np.random.default_rng(5)
    valori = generatore.normal(scale=40.0, size=(30, 64))
    label = generatore.integers(0, 4, size=30)
    a = addestrata(64, [4], valori, label)
    assert stessi_risultati(a, addestrata(64, [4], valori.copy(), label))
    assert a[1][0][1] == 30 and a[4].shape == (30, 4)


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64, np.uint16, np.uint64,
                                   np.bool_, np.complex128, object, np.longdouble, "U1"])
def test_gli_altri_dtype_sono_rifiutati_nominando_le_immagini(piccola, dtype):
    rete, immagini, label = piccola
    if np.dtype(dtype) == np.dtype(np.float64):  # where long double is float64
        pytest.skip("long double is float64 here")
    prima = parametri(rete)
    sbagliate = immagini.astype(dtype)
    for chiamata in (lambda: rete.addestra(sbagliate, label),
                     lambda: rete.fase_di_addestramento(sbagliate, label, epoche=2),
                     lambda: rete.valuta(sbagliate, label), lambda: rete.classifica(sbagliate)):
        with pytest.raises(ValueError, match="^immagini: dtype"):
            chiamata()
    assert stessi_bit(parametri(rete), prima)


@pytest.mark.parametrize("valore", [np.nan, np.inf, -np.inf])
def test_un_valore_non_finito_e_rifiutato_col_suo_campione(piccola, valore):
    rete, immagini, label = piccola
    prima = parametri(rete)
    valori = immagini.reshape(40, 12) / 255.0
    valori[17, 5] = valore
    for chiamata in (lambda: rete.addestra(valori, label), lambda: rete.classifica(valori)):
        with pytest.raises(ValueError, match="^immagini: l'ingresso 5 del campione 17 è "):
            chiamata()
    assert stessi_bit(parametri(rete), prima)
