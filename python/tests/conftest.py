"""What the module's tests share: the MNIST test set, the C++ reference program, small networks."""

import os
from pathlib import Path

import numpy as np
import pytest

import classificatore

PROGETTO = Path(__file__).resolve().parents[2]
MNIST = PROGETTO / "mnist"


@pytest.fixture(scope="session")
def mnist():
    """The MNIST test set as (immagini, label), or the test is skipped."""
    immagini, label = MNIST / "t10k-images.idx3-ubyte", MNIST / "t10k-labels.idx1-ubyte"
    if not (immagini.is_file() and label.is_file()):
        pytest.skip(f"no MNIST test set in {MNIST} (scripts/get-mnist installs it)")
    return classificatore.leggi_idx(immagini, label)


@pytest.fixture(scope="session")
def riferimento():
    """The C++ reference program (tests/python_riferimento.cpp), or the test is skipped."""
    percorso = Path(os.environ.get("CLASSIFICATORE_RIFERIMENTO",
                                   PROGETTO / "build" / "py-modulo" / "python_riferimento"))
    if not percorso.is_file():
        pytest.skip(f"no {percorso}: build the target python_riferimento with "
                    "-DCLASSIFICATORE_PYTHON=ON, or set CLASSIFICATORE_RIFERIMENTO")
    return percorso


@pytest.fixture
def piccola():
    """A network of 12 inputs and 3 classes, and 40 samples it can read: no data files needed."""
    generatore = np.random.default_rng(7)
    immagini = generatore.integers(0, 256, size=(40, 3, 4), dtype=np.uint8)
    label = generatore.integers(0, 3, size=40, dtype=np.uint8)
    return classificatore.Rete(12, [6, 5, 3], seme=11), immagini, label


def parametri(rete):
    """Every weight and bias of the network, copied, layer by layer."""
    return [(rete.pesi(l), rete.bias(l)) for l in range(len(rete.larghezze))]


def stessi_bit(a, b):
    """Whether two lists of parametri() hold the same bits."""
    return len(a) == len(b) and all(
        pa.tobytes() == pb.tobytes() and ba.tobytes() == bb.tobytes()
        for (pa, ba), (pb, bb) in zip(a, b))
