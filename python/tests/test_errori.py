"""Refusals: wrong arrays are ValueError (TypeError when not an array) and train nothing; the
system's failures are OSError naming the path; nothing crashes or ends the process."""

import errno
import json
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import classificatore
from conftest import parametri, stessi_bit

# (what is wrong, images from the good ones, labels from the good ones)
SBAGLIATI = [
    ("immagini int16", lambda i: i.astype(np.int16), lambda l: l),
    ("immagini int64", lambda i: i.astype(np.int64), lambda l: l),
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
    ("label float64", lambda i: i, lambda l: l.astype(np.float64)),
    ("label bool", lambda i: i, lambda l: l > 0),
    ("label negativa", lambda i: i, lambda l: np.where(np.arange(40) == 5, -1, l).astype(np.int8)),
    ("label oltre int64", lambda i: i, lambda l: np.where(np.arange(40) == 5, 2**63, l).astype(np.uint64)),
    ("label in big-endian", lambda i: i, lambda l: l.astype(">i4")),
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
    np.zeros((2, 13), np.uint8), np.zeros((2, 13), np.float32),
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


def test_una_label_e_un_byte_anche_con_piu_di_256_uscite():
    rete = classificatore.Rete(2, [300], seme=1)
    prima = rete.byte()
    with pytest.raises(ValueError, match=r"label: il campione 1 ha la label 280, servono label da "
                                         r"0 a 255 \(una label è un byte\)"):
        rete.addestra(np.zeros((2, 2)), np.array([3, 280]))
    with pytest.raises(ValueError, match="la label 256, servono label da 0 a 255"):
        rete.valuta(np.zeros((1, 2)), np.array([256]))
    assert rete.byte() == prima
    assert rete.valuta(np.zeros((1, 2)), np.array([255])).confusione[255].sum() == 1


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


def test_una_rete_di_piu_di_784_ingressi_si_ricarica(tmp_path):
    # What the module makes and saves, it loads: layer 0 may read any number of pixels.
    for ingressi, larghezze in [(785, [10]), (2000, [3, 2]), (1, [1])]:
        rete = classificatore.Rete(ingressi, larghezze, seme=3)
        immagini = np.arange(4 * ingressi, dtype=np.uint64).astype(np.uint8).reshape(4, ingressi)
        rete.addestra(immagini, np.zeros(4, np.uint8))
        rete.salva(tmp_path / "rete.bin")
        riletta = classificatore.Rete.carica(tmp_path / "rete.bin")
        assert (riletta.ingressi, riletta.larghezze) == (ingressi, larghezze)
        assert stessi_bit(parametri(riletta), parametri(rete))
        assert np.array_equal(riletta.classifica(immagini)[1], rete.classifica(immagini)[1])


def _file_dei_pesi(*layer):
    """The weight file of these layers, each a list of perceptrons, each its weight count."""
    byte = struct.pack("<i", len(layer))
    for percettroni in layer:
        byte += struct.pack("<i", len(percettroni))
        for pesi in percettroni:
            byte += _percettrone(*([0.25] * pesi))
    return byte


# Files of networks the module can't walk: what each one's refusal says.
NON_PERCORRIBILI = [
    ("un layer senza percettroni", _file_dei_pesi([]), "il layer 0 ha meno di 1 percettrone"),
    ("l'uscita senza percettroni", _file_dei_pesi([3, 3], []), "il layer 1 ha meno di 1 percettrone"),
    ("un layer vuoto in mezzo", _file_dei_pesi([3], [], [0]), "il layer 1 ha meno di 1 percettrone"),
    ("layer 0 senza pesi", _file_dei_pesi([0, 0]), "gli ingressi sono meno di 1"),
]


@pytest.mark.parametrize("cosa, byte, motivo", NON_PERCORRIBILI, ids=[c[0] for c in NON_PERCORRIBILI])
def test_una_rete_minuscola_e_rifiutata_col_suo_motivo(tmp_path, cosa, byte, motivo):
    percorso = tmp_path / "minuscola.bin"
    percorso.write_bytes(byte)
    # In a child: before, the accessors of such a network read past its vectors and crashed.
    esito = subprocess.run(
        [sys.executable, "-c", "import sys, classificatore as c\n"
         "try:\n    r = c.Rete.carica(sys.argv[1])\nexcept ValueError as e:\n    print(e)\n"
         "else:\n    r.pesi(0), r.bias(-1), r.classi\n", percorso],
        capture_output=True, text=True, timeout=60)
    assert (esito.returncode, esito.stderr) == (0, "")
    assert esito.stdout == f"Rete neurale non utilizzabile {percorso}: {motivo}\n"


# Loads each file given and, when it loads, uses every accessor and call on it; one line each.
_USA_OGNI_FILE = """
import json, sys
import numpy as np
import classificatore as c
for percorso in sys.argv[1:]:
    try:
        rete = c.Rete.carica(percorso)
    except (OSError, ValueError) as errore:
        print(json.dumps([percorso, type(errore).__name__]), flush=True)
        continue
    n, larghezze = rete.ingressi, rete.larghezze
    forme = [(rete.pesi(l).shape, rete.bias(l - len(larghezze)).shape) for l in range(len(larghezze))]
    assert forme == [((w, n if l == 0 else larghezze[l - 1]), (w,)) for l, w in enumerate(larghezze)]
    immagini = np.full((3, n), 200, np.uint8)
    classi, uscite = rete.classifica(immagini)
    assert uscite.shape == (3, rete.classi) and list(classi) == list(rete.valuta(immagini, np.zeros(3, np.uint8)).previsioni)
    rete.addestra(immagini, np.zeros(3, np.uint8))
    rete.salva(percorso)
    assert c.Rete.carica(percorso).larghezze == larghezze
    print(json.dumps([percorso, "usata"]), flush=True)
"""


def test_file_dei_pesi_mutati_si_rifiutano_o_si_usano_in_tutto(tmp_path):
    # One file of 3 inputs and layers of 2 and 2, mutated: every cut, every byte flipped, every
    # count set to values around the edges. Each loads and takes every call, or is refused with
    # OSError or ValueError; none crashes.
    originale = bytearray(_file_dei_pesi([3, 3], [2, 2]))
    conteggi = [0, 4, 8, 44, 80, 84, 112]  # the offsets of the layer, perceptron and weight counts
    assert all(struct.unpack_from("<i", originale, o)[0] in (2, 3) for o in conteggi)
    mutati = [originale[:lunghezza] for lunghezza in range(len(originale))]
    for posizione in range(len(originale)):
        mutato = bytearray(originale)
        mutato[posizione] ^= 0xFF
        mutati.append(mutato)
    for posizione in conteggi:
        for valore in (-1, 0, 1, 2, 3, 4, 785, 2**31 - 1):
            mutato = bytearray(originale)
            struct.pack_into("<i", mutato, posizione, valore)
            mutati.append(mutato)
    percorsi = []
    for i, byte in enumerate(mutati):
        percorsi.append(tmp_path / f"{i:03}.bin")
        percorsi[-1].write_bytes(byte)
    esito = subprocess.run([sys.executable, "-c", _USA_OGNI_FILE, *percorsi],
                           capture_output=True, text=True, timeout=120)
    righe = [json.loads(riga) for riga in esito.stdout.splitlines()]
    assert esito.returncode == 0, f"dopo {righe[-1:]}: {esito.stderr}"
    assert len(righe) == len(mutati)
    esiti = [esito for _, esito in righe]
    # Flipped weights and biases load; cut files and broken counts do not, as files that are not
    # whole weight files (ValueError, not a system error).
    assert esiti.count("usata") > 100 and esiti.count("ValueError") > 100
