"""Types of the extension module; see the docstrings for the rules of every call."""

import os
from typing import Final

import numpy as np
import numpy.typing as npt

Percorso = str | bytes | os.PathLike[str] | os.PathLike[bytes]
Label = npt.NDArray[np.integer]
Immagini = npt.NDArray[np.uint8] | npt.NDArray[np.floating]
"""uint8 pixels, each read as value / 255, or float values (float16 to float64), read as they are."""

__version__: Final[str]
"""The project's version (CMakeLists.txt's project())."""
LRE: Final[float]
"""The program's learning rate, 0.1: the default `tasso`."""
numero_pixel: Final[int]
"""The pixels of the program's 28 x 28 images, 784 (a Rete may read any number)."""

def larghezze_del_programma(
    numero_layer: int = 10, larghezza_base: int = 256, numero_uscite: int = 10
) -> list[int]:
    """The program's layer widths: layer i < numero_layer - 1 has
    larghezza_base * (numero_layer - i) // numero_layer perceptrons, the last numero_uscite."""

def leggi_idx(
    immagini: Percorso, label: Percorso
) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]:
    """Reads an IDX images file and its labels file: (N, rows, cols) and (N,) uint8 arrays over
    the reader's memory. OSError (errno, filename) for a file that can't be opened or read,
    ValueError for one its header doesn't describe."""

def softmax(uscite: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """The program's softmax of each row of an (N, classi) array, as a new float64 array: the
    one classifica() takes each sample's class from (the largest, the lowest index among
    equals). Exponentials and sum pass through float32. ValueError for another shape."""

class ConteggioEpoca:
    """The right answers of an epoch out of the samples seen; equal when both counts are,
    hashable, picklable."""

    def __init__(self, corrette: int, totale: int) -> None: ...
    def __eq__(self, altro: object) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def corrette(self) -> int:
        """Samples predicted right."""
    @property
    def totale(self) -> int:
        """Samples seen."""
    @property
    def perfetta(self) -> bool:
        """True when every sample (at least one) was predicted right."""
    @property
    def percentuale(self) -> int:
        """corrette * 100 // totale, as the program prints it (0 when totale is 0)."""

class Valutazione:
    """A network's answers on labelled samples, without training; equal when the counts,
    confusione and previsioni are."""

    def __eq__(self, altro: object) -> bool: ...
    @property
    def corrette(self) -> int:
        """Samples predicted right."""
    @property
    def totale(self) -> int:
        """Samples seen."""
    @property
    def accuratezza(self) -> float:
        """corrette / totale, 0.0 when totale is 0."""
    @property
    def confusione(self) -> npt.NDArray[np.int64]:
        """(classi, classi) counts, [label, predicted class]."""
    @property
    def previsioni(self) -> npt.NDArray[np.int32]:
        """(N,): the predicted class of each sample, in order."""

class Rete:
    """A network of sigmoid perceptrons and what its training keeps from one epoch to the next.
    One thread uses it at a time: a call made while another thread's runs waits for it; one
    made from the thread whose call holds it (a signal handler, a finalizer) raises
    RuntimeError."""

    def __init__(self, ingressi: int, larghezze: list[int], seme: int | None = None) -> None:
        """Layer 0 reads `ingressi` inputs (at least 1), layer i has larghezze[i] perceptrons;
        weights drawn from the library's generator seeded with `seme` (0 to 2**32 - 1; without
        it, one drawn from os.urandom, readable as `seme`). ValueError for a seed out of range
        or a shape the library refuses."""
    def __getstate__(self) -> tuple[bytes, int | None]: ...
    def __setstate__(self, stato: tuple[bytes, int | None]) -> None: ...
    @staticmethod
    def dai_byte(byte: bytes | bytearray | memoryview) -> Rete:
        """The network of a weight file's bytes, with carica()'s checks: ValueError naming
        `byte`, in the loader's words, for bytes that end early, a negative count or a network
        not of Rete()'s shape."""
    def byte(self) -> bytes:
        """The weight file's bytes: exactly what salva() writes."""
    @property
    def seme(self) -> int | None:
        """The seed the weights were drawn from; None for a network loaded from a file or
        bytes."""
    @staticmethod
    def carica(percorso: Percorso) -> Rete:
        """Loads a weight file: every network Rete() makes and salva() writes. OSError (errno,
        filename) when it can't be opened or read or ends early; ValueError when its network is
        not of that shape (a layer without perceptrons, say)."""
    @property
    def ingressi(self) -> int:
        """Inputs layer 0 reads: pixels or values a sample."""
    @property
    def larghezze(self) -> list[int]:
        """Perceptrons per layer; the last is the class count."""
    @property
    def classi(self) -> int:
        """Outputs of the last layer."""
    @property
    def membri_ultima_squadra(self) -> int:
        """Threads that trained the end of the last epoch: the team's members, or 1 when the
        one-thread engine (or the plain path) did; 0 before the first epoch."""
    def addestra(
        self,
        immagini: Immagini,
        label: Label,
        tasso: float = 0.1,
        fili: int | None = None,
    ) -> ConteggioEpoca:
        """One epoch over the samples in order at learning rate `tasso`, with the library's
        bits, on at most `fili` threads (None: every CPU the process may use). ValueError, the
        network unchanged, for wrong arrays, a label not below `classi`, a rate that is not
        finite or `fili` below 1; TypeError when an argument is not an ndarray."""
    def fase_di_addestramento(
        self,
        immagini: Immagini,
        label: Label,
        epoche: int,
        tasso: float = 0.1,
        fili: int | None = None,
    ) -> list[ConteggioEpoca]:
        """Up to `epoche` epochs, stopping after the first perfect one. Ctrl-C raises
        KeyboardInterrupt at the next epoch boundary, the network holding every completed
        epoch. The phase holds the network throughout: a signal handler that uses it gets
        RuntimeError."""
    def valuta(
        self, immagini: Immagini, label: Label, fili: int | None = None
    ) -> Valutazione:
        """Accuracy, confusion matrix and predictions, without training."""
    def classifica(
        self, immagini: Immagini, fili: int | None = None
    ) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.float64]]:
        """Each sample's class (largest softmax) and output row (the last layer's sigmoids):
        (N,) int32 and (N, classi) float64. A lone image is a batch of one: immagini[None]."""
    def salva(self, percorso: Percorso) -> None:
        """Writes the weight file the C++ library reads. OSError (errno, filename) on failure."""
    def pesi(self, layer: int) -> npt.NDArray[np.float64]:
        """A copy of the layer's weights, (perceptrons, inputs); negative layers count from the
        end. IndexError outside the network."""
    def bias(self, layer: int) -> npt.NDArray[np.float64]:
        """A copy of the layer's biases, (perceptrons,)."""
    def imposta_pesi(self, layer: int, pesi: npt.ArrayLike) -> None:
        """Sets the layer's weights, (perceptrons, inputs), converted to float64. ValueError
        naming `pesi`, nothing changed, for another shape, a dtype that is not a real number or
        a value that is not finite."""
    def imposta_bias(self, layer: int, bias: npt.ArrayLike) -> None:
        """Sets the layer's biases, (perceptrons,), with imposta_pesi's conversion and checks."""
