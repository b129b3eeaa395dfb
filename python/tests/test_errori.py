"""Refusals: wrong arrays are ValueError (TypeError when not an array) and train nothing; the
system's failures are OSError naming the path; nothing crashes or ends the process."""

import errno
import os
import struct

import numpy as np
import pytest

import classificatore
from conftest import parametri, stessi_bit

# (what is wrong, images from the good ones, labels from the good ones)
SBAGLIATI = [
    ("immagini int16", lambda i: i.astype(np.int16), lambda l: l),
    ("immagini float64", lambda i: i.astype(np.float64), lambda l: l),
    ("immagini int8", lambda i: i.view(np.int8), lambda l: l),
    ("immagini bool", lambda i: i > 128, lambda l: l),
    ("immagini una riga sì e una no", lambda i: i[::2], lambda l: l[::2].copy()),
    ("immagini con colonne saltate", lambda i: i.reshape(40, 12)[:, ::2], lambda l: l),
    ("immagini in ordine Fortran", lambda i: np.asfortranarray(i.reshape(40, 12)), lambda l: l),
    ("immagini trasposte", lambda i: i.reshape(40, 12).T.copy(), lambda l: l),
    ("immagini di troppi pixel", lambda i: np.zeros((40, 13), np.uint8), lambda l: l),
    ("immagini 3 x 3", lambda i: i[:, :, :3].copy(), lambda l: l),
    ("immagini senza campioni per riga", lambda i: i.reshape(-1), lambda l: l),
    ("immagini in quattro dimensioni", lambda i: i.reshape(40, 1, 3, 4), lambda l: l),
    ("label int64", lambda i: i, lambda l: l.astype(np.int64)),
    ("label una sì e una no", lambda i: i[:20].copy(), lambda l: np.repeat(l, 2)[::4]),
    ("label troppe", lambda i: i, lambda l: np.append(l, 0).astype(np.uint8)),
    ("label troppo poche", lambda i: i, lambda l: l[:-1].copy()),
    ("label in colonna", lambda i: i, lambda l: l.reshape(40, 1)),
    ("label pari alle uscite", lambda i: i, lambda l: np.where(np.arange(40) == 39, 3, l).astype(np.uint8)),
    ("label 255", lambda i: i, lambda l: np.where(np.arange(40) == 0, 255, l).astype(np.uint8)),
]


@pytest.mark.parametrize("cosa, immagini_da, label_da", SBAGLIATI, ids=[s[0] for s in SBAGLIATI])
def test_array_sbagliati_non_addestrano_nulla(piccola, cosa, immagini_da, label_da):
    rete, immagini, label = piccola
    prima = parametri(rete)
    sbagliate, sbagliate_label = immagini_da(immagini), label_da(label)
    with pytest.raises(ValueError):
        rete.addestra(sbagliate, sbagliate_label)
    with pytest.raises(ValueError):
        rete.fase_di_addestramento(sbagliate, sbagliate_label, epoche=3)
    with pytest.raises(ValueError):
        rete.valuta(sbagliate, sbagliate_label)
    assert stessi_bit(parametri(rete), prima)


@pytest.mark.parametrize("tasso", [float("nan"), float("inf"), -float("inf")])
def test_un_tasso_non_finito_non_addestra_nulla(piccola, tasso):
    rete, immagini, label = piccola
    prima = parametri(rete)
    with pytest.raises(ValueError, match="tasso"):
        rete.addestra(immagini, label, tasso=tasso)
    assert stessi_bit(parametri(rete), prima)


@pytest.mark.parametrize("sbagliate", [
    np.zeros((2, 13), np.uint8), np.zeros((2, 12), np.float32),
    np.asfortranarray(np.zeros((2, 12), np.uint8)), np.zeros(12, np.uint8)])
def test_classifica_rifiuta_gli_array_sbagliati(piccola, sbagliate):
    rete, _, _ = piccola
    with pytest.raises(ValueError):
        rete.classifica(sbagliate)


@pytest.mark.parametrize("oggetto", [[[0] * 12], None, b"\0" * 12])
def test_chi_non_e_un_array_e_un_errore_di_tipo(piccola, oggetto):
    rete, _, label = piccola
    with pytest.raises(TypeError):
        rete.addestra(oggetto, label[:1])
    with pytest.raises(TypeError):
        rete.classifica(oggetto)


def test_array_di_sola_lettura_e_viste_contigue_vanno_bene(piccola):
    rete, immagini, label = piccola
    immagini.setflags(write=False)
    gemella = classificatore.Rete(12, [6, 5, 3], seme=11)
    # A contiguous slice of a bigger array is viewed at its offset.
    piu_grande = np.concatenate([np.zeros((5, 3, 4), np.uint8), immagini])
    assert rete.addestra(immagini, label).corrette == gemella.addestra(piu_grande[5:], label).corrette
    assert stessi_bit(parametri(rete), parametri(gemella))


def test_nessun_campione_e_un_epoca_vuota(piccola):
    rete, _, _ = piccola
    prima = parametri(rete)
    conteggio = rete.addestra(np.zeros((0, 12), np.uint8), np.zeros(0, np.uint8))
    assert (conteggio.corrette, conteggio.totale, conteggio.perfetta) == (0, 0, False)
    assert stessi_bit(parametri(rete), prima)


@pytest.mark.parametrize("ingressi, larghezze", [
    (0, [3]), (12, []), (12, [4, 0, 3]), (12, [-1])])
def test_forme_rifiutate(ingressi, larghezze):
    with pytest.raises(ValueError):
        classificatore.Rete(ingressi, larghezze, seme=1)


def test_layer_fuori_dalla_rete(piccola):
    rete, _, _ = piccola
    assert np.array_equal(rete.pesi(-1), rete.pesi(2)) and rete.pesi(0).shape == (6, 12)
    for layer in (3, -4):
        with pytest.raises(IndexError):
            rete.pesi(layer)
        with pytest.raises(IndexError):
            rete.bias(layer)


def _nel_percorso(errore, percorso):
    assert errore.value.filename == str(percorso)


def _coppia_idx(cartella):
    """A valid IDX pair of two 2 x 3 images."""
    immagini, label = cartella / "immagini.idx3", cartella / "label.idx1"
    immagini.write_bytes(struct.pack(">iiii", 0x803, 2, 2, 3) + bytes(range(12)))
    label.write_bytes(struct.pack(">ii", 0x801, 2) + b"\1\2")
    return immagini, label


@pytest.mark.parametrize("quale, codice", [("mancante", errno.ENOENT), ("cartella", errno.EISDIR)])
def test_file_che_non_si_leggono(tmp_path, quale, codice):
    percorso = tmp_path / "manca.bin" if quale == "mancante" else tmp_path
    with pytest.raises(OSError) as errore:
        classificatore.Rete.carica(percorso)
    assert errore.value.errno == codice
    _nel_percorso(errore, percorso)
    immagini, label = _coppia_idx(tmp_path)
    letti = classificatore.leggi_idx(immagini, label)
    assert letti[0].shape == (2, 2, 3) and list(letti[1]) == [1, 2]
    # Either file of the IDX pair is named when it is the one that fails.
    for argomenti in [(percorso, label), (immagini, percorso)]:
        with pytest.raises(OSError) as errore:
            classificatore.leggi_idx(*argomenti)
        assert errore.value.errno == codice
        _nel_percorso(errore, percorso)


@pytest.mark.parametrize("dove", ["cartella mancante", "una cartella"])
def test_salva_dove_non_si_puo_scrivere(piccola, tmp_path, dove):
    rete, _, _ = piccola
    percorso = tmp_path / "manca" / "rete.bin" if dove == "cartella mancante" else tmp_path
    with pytest.raises(OSError) as errore:
        rete.salva(percorso)
    assert errore.value.errno == (errno.ENOENT if dove == "cartella mancante" else errno.EISDIR)
    _nel_percorso(errore, percorso)
    assert errore.value.__notes__ == ["Errore nell'apertura del file"]


@pytest.mark.parametrize("cosa, motivo", [
    ("troncato", "è troncato"),
    ("conteggio negativo", r"conteggio negativo \(-1\) al byte 0: non è un file di pesi"),
    ("testo", "non è un file di pesi"),
])
def test_un_file_che_non_e_di_pesi_dice_cosa_non_va(piccola, tmp_path, cosa, motivo):
    # The file's content, not the system, is at fault: ValueError naming the file, never
    # OSError(ENOMEM) or OSError(ENODATA).
    rete, _, _ = piccola
    percorso = tmp_path / "rete.bin"
    rete.salva(percorso)
    byte = {"troncato": percorso.read_bytes()[:-1], "conteggio negativo": struct.pack("<i", -1),
            "testo": "non una rete\n".encode()}[cosa]
    percorso.write_bytes(byte)
    with pytest.raises(ValueError, match=motivo) as errore:
        classificatore.Rete.carica(percorso)
    assert str(errore.value).startswith(f"Errore nella lettura del file {percorso}: ")


def _percettrone(*pesi):
    return struct.pack(f"<i{len(pesi) + 1}d", len(pesi), *pesi, 0.0)


@pytest.mark.parametrize("cosa, byte", [
    # layer 1 reads 1 input, layer 0 gives 2
    ("layer 1 storto", struct.pack("<ii", 2, 2) + _percettrone(0.5) * 2 + struct.pack("<i", 1)
     + _percettrone(0.5)),
    # layer 0's perceptrons read 1 and 2 pixels: walkable, but no samples fit both
    ("layer 0 di due misure", struct.pack("<ii", 1, 2) + _percettrone(0.5) + _percettrone(0.5, 0.5)),
    ("nessun layer", struct.pack("<i", 0)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_una_rete_che_non_si_addestra_non_si_carica(tmp_path, cosa, byte):
    percorso = tmp_path / "storta.bin"
    percorso.write_bytes(byte)
    with pytest.raises(ValueError, match="non utilizzabile"):
        classificatore.Rete.carica(percorso)


def test_un_file_di_label_dato_per_le_immagini(piccola, tmp_path):
    label = tmp_path / "label.idx1"
    label.write_bytes(struct.pack(">ii", 0x801, 2) + b"\1\2")
    with pytest.raises(ValueError, match="numero magico"):
        classificatore.leggi_idx(label, label)


def test_percorsi_come_bytes(piccola, tmp_path):
    rete, _, _ = piccola
    percorso = os.fsencode(tmp_path / "rete.bin")
    rete.salva(percorso)
    assert classificatore.Rete.carica(percorso).larghezze == [6, 5, 3]
