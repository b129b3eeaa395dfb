"""classificatore: a fully connected network of sigmoid perceptrons trained one sample at a time
by back-propagation, with the same bits on every machine as the C++ library it wraps.

    import classificatore as c
    immagini, label = c.leggi_idx("mnist/t10k-images.idx3-ubyte", "mnist/t10k-labels.idx1-ubyte")
    rete = c.Rete(784, c.larghezze_del_programma(), seme=42)
    conteggio = rete.addestra(immagini[:8000], label[:8000])        # one epoch, rate 0.1
    valutazione = rete.valuta(immagini[8000:], label[8000:])      # accuracy, confusion matrix
    rete.salva("rete_pesi.bin")                                   # the C++ library reads it

Images are NumPy arrays of shape (N, inputs) or (N, rows, cols): uint8 pixels, C-contiguous,
read in place without a copy, each read as value / 255, or float64 values, read as they are
(float16 and float32 converted exactly, other integer dtypes refused); labels are arrays of shape
(N,) of any integer dtype. A Rete pickles (and copies) through its weight file's bytes, Rete.byte(). Training, evaluation and
classification release the GIL, so other threads run and two threads may train two networks at
once. Wrong arrays raise ValueError (TypeError when not an ndarray) before anything is trained;
file failures raise OSError with errno and filename (what failed, in the library's words, is
the exception's note).

classificatore.Classificatore is the network as a scikit-learn classifier (fit, partial_fit,
predict, predict_proba, score), for Pipeline, GridSearchCV and joblib; scikit-learn is imported
when it is first named, so the module itself needs only NumPy.

classificatore.esplora trains grids of networks on threads or on a Dask
cluster (python -m classificatore.esplora).
"""

from ._classificatore import (
    LRE,
    __version__,
    ConteggioEpoca,
    Rete,
    Valutazione,
    larghezze_del_programma,
    leggi_idx,
    numero_pixel,
    softmax,
)

__all__ = [
    "__version__",
    "LRE",
    "Classificatore",
    "ConteggioEpoca",
    "Rete",
    "Valutazione",
    "larghezze_del_programma",
    "leggi_idx",
    "numero_pixel",
    "softmax",
]


def __getattr__(nome):
    # The estimator's module imports scikit-learn, which the rest does without.
    if nome == "Classificatore":
        from .stimatore import Classificatore

        return Classificatore
    raise AttributeError(f"module {__name__!r} has no attribute {nome!r}")


def __dir__():
    return sorted(set(globals()) | {"Classificatore"})
