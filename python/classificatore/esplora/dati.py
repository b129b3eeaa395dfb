"""The samples of the command: an IDX pair, given or found in a directory, read and split into
the training part (the first N) and the held-out part (the last M)."""

import errno
import os
from pathlib import Path

import classificatore


class ErroreDati(Exception):
    """Data that can't be read or split, in one line."""


def trova_coppia(cartella):
    """The MNIST pair in `cartella`: the training set first, then the test set, names with - or .
    before idx, plain or .gz."""
    cartella = Path(cartella)
    if not cartella.is_dir():
        codice = errno.ENOTDIR if cartella.exists() else errno.ENOENT
        raise ErroreDati(f"Errore nell'apertura della cartella {cartella}: "
                         f"{os.strerror(codice)}")
    for insieme in ("train", "t10k"):
        for separatore in ("-", "."):
            for compressione in ("", ".gz"):
                coppia = (cartella / f"{insieme}-images{separatore}idx3-ubyte{compressione}",
                          cartella / f"{insieme}-labels{separatore}idx1-ubyte{compressione}")
                if all(percorso.is_file() for percorso in coppia):
                    return coppia
    raise ErroreDati(f"Nessun file MNIST nella cartella {cartella}: attesi "
                     "train-images-idx3-ubyte e train-labels-idx1-ubyte, o i t10k-, anche .gz")


def leggi(immagini, label):
    """The pair as arrays; ErroreDati with the library's words when a file can't be read."""
    try:
        return classificatore.leggi_idx(immagini, label)
    except OSError as errore:
        cosa = " ".join(getattr(errore, "__notes__", [])) or "Errore nella lettura del file"
        raise ErroreDati(f"{cosa} {errore.filename}: {errore.strerror}") from None
    except (ValueError, MemoryError) as errore:
        raise ErroreDati(str(errore)) from None


def dividi(immagini, label, addestramento, prova):
    """The first `addestramento` samples and the last `prova`; ValueError when they would
    overlap."""
    totale = len(label)
    if addestramento + prova > totale:
        raise ValueError(f"--addestramento {addestramento} e --prova {prova} sono più dei "
                         f"{totale} campioni: le due parti non devono sovrapporsi")
    return ((immagini[:addestramento], label[:addestramento]),
            (immagini[totale - prova:], label[totale - prova:]))
