"""The network in memory and from NumPy: bytes, pickle and copies with the same bits, weights set
from arrays, labels of any integer dtype; and what Python reads of the module (signatures,
version, equal results)."""

import copy
import importlib.metadata
import inspect
import multiprocessing
import operator
import pickle
import re
import struct

import numpy as np
import pytest

import classificatore
from conftest import PROGETTO, parametri, stessi_bit

COPIE = [
    ("byte", lambda r: classificatore.Rete.dai_byte(r.byte())),
    ("bytearray", lambda r: classificatore.Rete.dai_byte(bytearray(r.byte()))),
    ("memoryview", lambda r: classificatore.Rete.dai_byte(memoryview(r.byte()))),
    ("pickle", lambda r: pickle.loads(pickle.dumps(r))),
    ("deepcopy", copy.deepcopy),
    ("copy", copy.copy),
]


@pytest.mark.parametrize("come, copia", COPIE, ids=[c[0] for c in COPIE])
def test_una_copia_ha_gli_stessi_bit_e_si_addestra_uguale(piccola, tmp_path, come, copia):
    rete, immagini, label = piccola
    rete.addestra(immagini, label)
    rete.salva(tmp_path / "rete.bin")
    assert rete.byte() == (tmp_path / "rete.bin").read_bytes()
    copiata = copia(rete)
    assert copiata is not rete and copiata.larghezze == rete.larghezze
    assert copiata.byte() == rete.byte()
    assert copiata.seme == (None if come in ("byte", "bytearray", "memoryview") else rete.seme)
    # Two networks from then on: the same epoch gives both the same bits, and changes only one.
    assert copiata.addestra(immagini, label) == rete.addestra(immagini, label)
    assert stessi_bit(parametri(copiata), parametri(rete))
    copiata.imposta_bias(0, np.zeros(6))
    assert not stessi_bit(parametri(copiata), parametri(rete))


def test_una_rete_va_e_torna_da_un_altro_processo(piccola):
    rete, immagini, label = piccola
    # A fresh interpreter, nothing inherited; leaving the block terminates it whatever happened.
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        tornata = pool.apply_async(copy.deepcopy, (rete,)).get(timeout=120)
        addestra = operator.methodcaller("addestra", immagini, label)
        conteggio = pool.apply_async(addestra, (rete,)).get(timeout=120)
    assert tornata.byte() == rete.byte() and tornata.seme == rete.seme
    assert conteggio == rete.addestra(immagini, label)


def _byte_di_prova():
    return classificatore.Rete(3, [2, 1], seme=2).byte()


RIFIUTATI = [
    ("vuoti", b""),
    ("troncati", _byte_di_prova()[:-1]),
    ("layer negativi", struct.pack("<i", -1) + _byte_di_prova()[4:]),
    ("pesi negativi", _byte_di_prova()[:8] + struct.pack("<i", -1) + _byte_di_prova()[12:]),
    ("troppi percettroni", _byte_di_prova()[:4] + struct.pack("<i", 2**31 - 1) + _byte_di_prova()[8:]),
    ("nessun layer", struct.pack("<i", 0)),
]


@pytest.mark.parametrize("cosa, byte", RIFIUTATI, ids=[r[0] for r in RIFIUTATI])
def test_byte_rifiutati_come_il_file_col_suo_messaggio(cosa, byte, tmp_path):
    # The same refusal as a file of those bytes, in the same words, naming the argument for the path.
    percorso = tmp_path / "rete.bin"
    percorso.write_bytes(byte)
    with pytest.raises(ValueError) as dal_file:
        classificatore.Rete.carica(str(percorso))
    with pytest.raises(ValueError) as errore:
        classificatore.Rete.dai_byte(byte)
    assert str(errore.value) == "byte: " + str(dal_file.value).replace(f" {percorso}:", ":", 1)


def test_i_byte_dopo_l_ultimo_bias_sono_ignorati_e_un_non_buffer_e_un_errore_di_tipo():
    byte = _byte_di_prova()
    assert classificatore.Rete.dai_byte(byte + b"\1\2\3").byte() == byte
    with pytest.raises(TypeError, match="byte"):
        classificatore.Rete.dai_byte("non sono byte")


def test_pesi_da_numpy_si_addestrano_come_gli_stessi_caricati_da_file(piccola, tmp_path):
    rete, immagini, label = piccola
    generatore = np.random.default_rng(3)
    valori = [(generatore.normal(size=p.shape), generatore.normal(size=b.shape))
              for p, b in parametri(rete)]
    for l, (pesi, bias) in enumerate(valori):
        rete.imposta_pesi(l, pesi)
        rete.imposta_bias(l, bias.tolist())  # a list converts as NumPy converts it
    assert stessi_bit(parametri(rete), valori)
    # The same weights through a weight file written by hand, the format's way.
    byte = struct.pack("<i", len(valori))
    for pesi, bias in valori:
        byte += struct.pack("<i", len(bias))
        for riga, b in zip(pesi, bias):
            byte += struct.pack(f"<i{len(riga) + 1}d", len(riga), *riga, b)
    (tmp_path / "rete.bin").write_bytes(byte)
    dal_file = classificatore.Rete.carica(tmp_path / "rete.bin")
    assert dal_file.byte() == rete.byte()
    assert dal_file.fase_di_addestramento(immagini, label, 3) == rete.fase_di_addestramento(immagini, label, 3)
    assert stessi_bit(parametri(dal_file), parametri(rete))


def test_interi_e_float32_si_convertono_esatti(piccola):
    rete, _, _ = piccola
    rete.imposta_pesi(1, np.arange(30, dtype=np.int16).reshape(5, 6))
    rete.imposta_bias(1, np.full(5, 0.1, np.float32))
    assert np.array_equal(rete.pesi(1), np.arange(30.0).reshape(5, 6))
    assert rete.bias(1).tobytes() == np.full(5, np.float32(0.1), np.float64).tobytes()


# (what is wrong, the call, the message it gives)
PESI_SBAGLIATI = [
    ("forma trasposta", lambda r: r.imposta_pesi(0, np.zeros((12, 6))), r"pesi: forma \(12, 6\), serve \(6, 12\)"),
    ("una riga in meno", lambda r: r.imposta_pesi(1, np.zeros((4, 6))), r"pesi: forma \(4, 6\)"),
    ("bias in colonna", lambda r: r.imposta_bias(2, np.zeros((3, 1))), r"bias: forma \(3, 1\), serve \(3,\)"),
    ("nan", lambda r: r.imposta_pesi(0, np.where(np.eye(6, 12) > 0, np.nan, 0.0)), "pesi: .* nan, servono valori finiti"),
    ("infinito", lambda r: r.imposta_bias(0, [0, 0, 0, 0, 0, np.inf]), "bias: il valore 5 .* inf"),
    ("complessi", lambda r: r.imposta_bias(2, np.zeros(3, complex)), "bias: dtype complex128"),
    ("bool", lambda r: r.imposta_bias(2, np.zeros(3, bool)), "bias: dtype bool"),
    ("testo", lambda r: r.imposta_bias(2, ["a", "b", "c"]), "bias: dtype <U1"),
]


@pytest.mark.parametrize("cosa, chiamata, messaggio", PESI_SBAGLIATI, ids=[p[0] for p in PESI_SBAGLIATI])
def test_pesi_sbagliati_non_cambiano_nulla(piccola, cosa, chiamata, messaggio):
    rete, _, _ = piccola
    prima = parametri(rete)
    with pytest.raises(ValueError, match=messaggio):
        chiamata(rete)
    assert stessi_bit(parametri(rete), prima)


INTERI = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]


def test_label_di_ogni_intero_danno_gli_stessi_bit(piccola):
    rete, immagini, label = piccola
    copie = {tipo: copy.deepcopy(rete) for tipo in INTERI}
    attesi = rete.addestra(immagini, label)
    for tipo, copia in copie.items():
        assert copia.addestra(immagini, label.astype(tipo)) == attesi, tipo
        assert copia.byte() == rete.byte(), tipo
    # Strided labels are read in place too.
    passo = np.repeat(label, 2).astype(np.int32)[::2]
    assert copie[np.int8].valuta(immagini, passo) == rete.valuta(immagini, label)


def _chiamabili():
    for nome in classificatore.__all__:
        oggetto = getattr(classificatore, nome)
        if callable(oggetto):
            # A class Python makes: not one whose __init__ is the slot that refuses.
            if not isinstance(oggetto, type) or not isinstance(oggetto.__init__, type(object.__init__)):
                yield nome, oggetto
            if isinstance(oggetto, type):
                for membro, valore in vars(oggetto).items():
                    if not membro.startswith("_") and callable(valore):
                        yield f"{nome}.{membro}", getattr(oggetto, membro)


def test_le_firme_si_leggono_con_inspect():
    for nome, oggetto in _chiamabili():
        firma = inspect.signature(oggetto)  # raises for a call Python can't read
        assert not re.search(r"\bhandle\b", str(firma) + (oggetto.__doc__ or "")), nome
    rete = classificatore.Rete(4, [2])
    assert str(inspect.signature(classificatore.Rete)) == "(ingressi, larghezze, seme=None)"
    assert str(inspect.signature(rete.addestra)) == "(immagini, label, tasso=0.1, fili=None)"
    assert str(inspect.signature(rete.imposta_pesi)) == "(layer, pesi)"
    assert rete.addestra(immagini=np.zeros((1, 4), np.uint8), label=np.zeros(1, np.int64), tasso=0.5).totale == 1


def test_la_versione_e_quella_del_progetto():
    cmake = re.search(r"project\(classificatore VERSION ([0-9.]+)", (PROGETTO / "CMakeLists.txt").read_text())
    assert classificatore.__version__ == cmake.group(1)
    try:
        assert importlib.metadata.version("classificatore") == classificatore.__version__
    except importlib.metadata.PackageNotFoundError:
        pass  # the module used from its build directory, not installed


def test_risultati_uguali_quando_uguali_e_leggibili(piccola):
    rete, immagini, label = piccola
    conteggio = classificatore.ConteggioEpoca(corrette=3, totale=4)
    assert conteggio == classificatore.ConteggioEpoca(3, 4) != classificatore.ConteggioEpoca(3, 5)
    assert hash(conteggio) == hash(classificatore.ConteggioEpoca(3, 4))
    assert eval(repr(conteggio), vars(classificatore)) == conteggio
    assert pickle.loads(pickle.dumps(conteggio)) == conteggio
    valutazione = rete.valuta(immagini, label)
    assert valutazione == rete.valuta(immagini, label) != rete.valuta(immagini[:39], label[:39])
    assert re.fullmatch(r"Valutazione\(corrette=\d+, totale=40, accuratezza=[0-9.]+\)", repr(valutazione))


def test_il_seme_si_sceglie_da_solo_e_si_legge():
    prima, seconda = classificatore.Rete(12, [6, 3]), classificatore.Rete(12, [6, 3])
    assert prima.seme != seconda.seme  # os.urandom: 1 in 2**32 to fail
    assert classificatore.Rete(12, [6, 3], seme=prima.seme).byte() == prima.byte()
    for seme in (-1, 2**32, 2**70):
        with pytest.raises(ValueError, match="seme"):
            classificatore.Rete(12, [6, 3], seme=seme)
    assert classificatore.Rete(12, [6, 3], seme=2**32 - 1).seme == 2**32 - 1
