"""The module trains the C++ library's bits: the same network, counts and weight file."""

import subprocess

import numpy as np

import classificatore
from conftest import MNIST, parametri, stessi_bit


def test_tre_epoche_danno_il_file_dei_pesi_della_libreria(mnist, riferimento, tmp_path):
    immagini, label = mnist
    file_cpp, file_py = tmp_path / "cpp.bin", tmp_path / "py.bin"
    uscita = subprocess.run(
        [riferimento, "salva", "1767225600", "300", "3", "0.1", MNIST / "t10k-images.idx3-ubyte",
         MNIST / "t10k-labels.idx1-ubyte", file_cpp],
        check=True, capture_output=True, text=True).stdout

    rete = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=1767225600)
    conteggi = [rete.addestra(immagini[:300], label[:300], tasso=0.1) for _ in range(3)]
    rete.salva(file_py)

    assert uscita.splitlines() == [f"corrette {c.corrette} totale {c.totale}" for c in conteggi]
    assert file_py.read_bytes() == file_cpp.read_bytes()
    # What pesi() and bias() show is what the file holds.
    assert stessi_bit(parametri(classificatore.Rete.carica(file_cpp)), parametri(rete))


def test_una_fase_e_le_sue_epoche_una_alla_volta(mnist):
    immagini, label = mnist
    fase = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=5)
    epoche = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=5)
    conteggi = fase.fase_di_addestramento(immagini[:200], label[:200], epoche=2, tasso=0.05)
    assert [(c.corrette, c.totale) for c in conteggi] == [
        (c.corrette, c.totale) for c in (epoche.addestra(immagini[:200], label[:200], 0.05)
                                         for _ in range(2))]
    assert stessi_bit(parametri(fase), parametri(epoche))


def test_immagini_piatte_o_in_righe_e_colonne_sono_gli_stessi_campioni(piccola):
    rete, immagini, label = piccola
    gemella = classificatore.Rete(12, [6, 5, 3], seme=11)
    assert rete.addestra(immagini, label).corrette == gemella.addestra(
        immagini.reshape(40, 12), label).corrette
    assert stessi_bit(parametri(rete), parametri(gemella))


def test_classifica_e_valuta_danno_le_stesse_previsioni(mnist):
    immagini, label = mnist
    rete = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=3)
    rete.addestra(immagini[:500], label[:500])
    prima = parametri(rete)
    valutazione = rete.valuta(immagini[9000:], label[9000:])
    classi, uscite = rete.classifica(immagini[9000:])

    assert np.array_equal(classi, valutazione.previsioni)
    assert uscite.shape == (1000, 10) and np.all((uscite > 0) & (uscite < 1))
    assert valutazione.corrette == np.count_nonzero(classi == label[9000:])
    assert valutazione.accuratezza == valutazione.corrette / 1000
    # Rows are labels, columns predicted classes.
    attesa = np.zeros((10, 10), dtype=np.int64)
    np.add.at(attesa, (label[9000:], classi), 1)
    assert np.array_equal(valutazione.confusione, attesa)
    # A sample classified alone is classified as in a batch.
    assert rete.classifica(immagini[9123][None])[0][0] == classi[123]
    assert stessi_bit(parametri(rete), prima)


def test_leggi_idx_legge_le_intestazioni(mnist):
    immagini, label = mnist
    assert immagini.shape == (10000, 28, 28) and immagini.dtype == np.uint8
    assert label.shape == (10000,) and label.dtype == np.uint8
    assert immagini.flags.c_contiguous and immagini.flags.writeable
    grezzi = (MNIST / "t10k-images.idx3-ubyte").read_bytes()
    assert immagini.tobytes() == grezzi[16:]
    assert label.tobytes() == (MNIST / "t10k-labels.idx1-ubyte").read_bytes()[8:]
