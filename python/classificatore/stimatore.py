"""classificatore.Classificatore: a Rete as a scikit-learn classifier.

The estimator builds a `Rete` of `larghezze` hidden layers and one output per class, trains it one
sample at a time with the library's bits, and answers with the library's classification, so it
fits `Pipeline`, `GridSearchCV`, `cross_val_score` and `joblib` as any scikit-learn classifier
does. Everything that decides a bit is the module's: this file maps scikit-learn's conventions
(labels of any kind, `random_state`, `n_jobs`, fitted attributes) onto it.
"""

from __future__ import annotations

import math
import numbers
import time
from collections.abc import Callable
from typing import Any

import joblib
import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets, unique_labels
from sklearn.utils.validation import check_is_fitted

from ._classificatore import ConteggioEpoca, Rete, softmax

# The library keeps a sample's label in one byte.
MASSIMO_CLASSI = 256

# X's dtypes taken as they are: uint8 is the module's byte path (each value read as value / 255,
# in place), float64 its values' path; any other dtype is converted to float64.
_TIPI = [np.float64, np.uint8]

# Each fit's epoch callback: a_ogni_epoca(epoca, conteggio, stimatore), after every epoch.
Richiamo = Callable[[int, ConteggioEpoca, "Classificatore"], Any]


class Classificatore(ClassifierMixin, BaseEstimator):
    """A fully connected network of sigmoid perceptrons trained one sample at a time by
    back-propagation, as a scikit-learn classifier.

    X is read as the module reads it: a uint8 array as pixels, each value / 255, in place (so
    MNIST's arrays train as the program does); any other dtype as float64 values, which are
    best scaled to [0, 1] (MinMaxScaler), the range the initial weights are drawn for.

    Parameters
    ----------
    larghezze : tuple of int, default (100,)
        The hidden layers' widths, in order (an int is one layer; () none). The output layer has
        one perceptron per class, so the network is Rete(n_features_in_, [*larghezze,
        len(classes_)]).
    tasso : float, default 0.1
        The learning rate, finite and above 0.
    epoche : int, default 50
        fit's epochs at most, as many as the program trains; fit stops after the first epoch in
        which every sample was predicted right before its correction (a perfect epoch).
    random_state : int, numpy.random.RandomState, numpy.random.Generator or None, default None
        The network's seed: an int from 0 to 2**32 - 1 is the Rete's `seme` itself; a
        RandomState or Generator draws the seed from it at each fit (so two fits differ, as its
        state moves on); None leaves it to the module, which draws one from os.urandom
        (`rete_.seme` reads it).
    n_jobs : int or None, default None
        The threads each epoch and prediction may use (the module's `fili`), with the same bits
        at any count: None is 1 unless inside joblib's parallel_backend, -1 every CPU the
        process may use, -2 all but one and so on.
    verbose : int, default 0
        Above 0, fit and partial_fit print one line an epoch on standard output.

    Attributes
    ----------
    classes_ : ndarray (n_classes,)
        The labels seen, sorted; class i is the network's output i.
    n_features_in_ : int
        The features (the network's inputs).
    rete_ : Rete
        The trained network.
    conteggi_ : list of ConteggioEpoca
        Each epoch's right answers (each sample predicted before its correction), from fit's
        first epoch on; partial_fit appends its own.
    n_iter_ : int
        The epochs fit ran (then one more for each partial_fit).
    coefs_, intercepts_ : lists of ndarray
        Copies of each layer's weights, (inputs, perceptrons), and biases, (perceptrons,).
    """

    def __init__(self, larghezze=(100,), tasso=0.1, epoche=50, random_state=None, n_jobs=None,
                 verbose=0):
        self.larghezze = larghezze
        self.tasso = tasso
        self.epoche = epoche
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def fit(self, X, y, a_ogni_epoca: Richiamo | None = None):
        """Makes a new network and trains it on (X, y) for up to `epoche` epochs, stopping after
        a perfect one. `a_ogni_epoca(epoca, conteggio, stimatore)`, when given, is called after
        every epoch (with the epoch's number from 1 and its ConteggioEpoca), the estimator then
        fitted as it stands: a progress bar's update, a held-out score. Returns self."""
        larghezze = self._parametri()
        X, y = self._validate_data(X, y, dtype=_TIPI, order="C")
        check_classification_targets(y)
        classi = unique_labels(y)
        self._nuova_rete(X.shape[1], larghezze, classi)
        label = self._codifica(y)
        for _ in range(self.epoche):
            if self._epoca(X, label, a_ogni_epoca).perfetta:
                break
        return self

    def partial_fit(self, X, y, classes=None, a_ogni_epoca: Richiamo | None = None):
        """One epoch on (X, y). The first call (on an estimator not fitted) makes the network
        and needs `classes`, every label any call will bring; a later one continues the same
        network, and `classes`, when given, must be the same. A label not among them is
        refused, the network unchanged. Returns self."""
        primo = not hasattr(self, "rete_")
        if primo:
            larghezze = self._parametri()
            if classes is None:
                raise ValueError("classes: serve alla prima chiamata di partial_fit, con ogni "
                                 "label che le chiamate porteranno")
        else:
            self._parametri()
            if classes is not None and not np.array_equal(unique_labels(classes), self.classes_):
                raise ValueError(f"classes: {list(unique_labels(classes))}, non sono le classi "
                                 f"della rete {list(self.classes_)}")
        X, y = self._validate_data(X, y, dtype=_TIPI, order="C", reset=primo)
        check_classification_targets(y)
        if primo:
            classi = unique_labels(classes)
            label = self._codifica(y, classi)
            self._nuova_rete(X.shape[1], larghezze, classi)
        else:
            label = self._codifica(y)
        self._epoca(X, label, a_ogni_epoca)
        return self

    def predict(self, X):
        """The class of each sample: the network's class, its largest output (the program's
        softmax), as a label of classes_."""
        classi, _ = self._classifica(X)
        return self.classes_[classi]

    def predict_proba(self, X):
        """(n_samples, n_classes): the program's softmax of each sample's outputs (the last
        layer's sigmoids), whose largest is the class predict gives; each row sums to 1."""
        _, uscite = self._classifica(X)
        probabilita = softmax(uscite)
        # The softmax's sum passes through float32: the rows are made to sum to 1 in float64,
        # which keeps every order and tie among their values (each a float32 over one divisor).
        probabilita /= probabilita.sum(axis=1, keepdims=True)
        return probabilita

    def predict_log_proba(self, X):
        """The logarithm of predict_proba."""
        return np.log(self.predict_proba(X))

    @property
    def coefs_(self):
        """Copies of each layer's weights, (inputs, perceptrons) as MLPClassifier's: the
        transposes of rete_.pesi(l). Writing them changes nothing; rete_.imposta_pesi does."""
        check_is_fitted(self)
        return [self.rete_.pesi(layer).T for layer in range(len(self.rete_.larghezze))]

    @property
    def intercepts_(self):
        """Copies of each layer's biases, (perceptrons,): rete_.bias(l)."""
        check_is_fitted(self)
        return [self.rete_.bias(layer) for layer in range(len(self.rete_.larghezze))]

    # --- What fit and partial_fit share ---

    def _parametri(self):
        """Checks every parameter, before any is used; the hidden layers' widths as a list."""
        larghezze = _larghezze(self.larghezze)
        if not (isinstance(self.tasso, numbers.Real) and math.isfinite(self.tasso)
                and self.tasso > 0):
            raise ValueError(f"tasso: {self.tasso!r}, serve un numero finito maggiore di 0")
        if not _intero(self.epoche) or self.epoche < 1:
            raise ValueError(f"epoche: {self.epoche!r}, serve un intero da 1 in su")
        if not _intero(self.verbose) or self.verbose < 0:
            raise ValueError(f"verbose: {self.verbose!r}, serve un intero da 0 in su")
        self._fili()
        self._seme(controlla=True)
        return larghezze

    def _nuova_rete(self, ingressi, larghezze, classi):
        """A new network for these classes; the fitted attributes set only once it is made."""
        if len(classi) > MASSIMO_CLASSI:
            raise ValueError(f"y: {len(classi)} classi, la rete ne distingue al più "
                             f"{MASSIMO_CLASSI}")
        self.rete_ = Rete(ingressi, [*larghezze, len(classi)], seme=self._seme())
        self.classes_ = classi
        self.conteggi_ = []
        self.n_iter_ = 0

    def _epoca(self, X, label, a_ogni_epoca):
        inizio = time.perf_counter()
        conteggio = self.rete_.addestra(X, label, tasso=float(self.tasso), fili=self._fili())
        self.conteggi_.append(conteggio)
        self.n_iter_ += 1
        epoca = len(self.conteggi_)
        if self.verbose > 0:
            print(f"Epoca {epoca}: addestramento {conteggio.percentuale}% "
                  f"({conteggio.corrette}/{conteggio.totale}), "
                  f"{time.perf_counter() - inizio:.2f} s", flush=True)
        if a_ogni_epoca is not None:
            a_ogni_epoca(epoca, conteggio, self)
        return conteggio

    def _codifica(self, y, classi=None):
        """The labels as the network's classes: each label's index in classi (classes_)."""
        classi = self.classes_ if classi is None else classi
        indici = np.searchsorted(classi, y)
        trovate = indici < len(classi)
        trovate[trovate] = classi[indici[trovate]] == y[trovate]
        if not trovate.all():
            ignote = unique_labels(y[~trovate])
            raise ValueError(f"y: le label {list(ignote)} non sono tra le classi {list(classi)}")
        return indici

    def _classifica(self, X):
        check_is_fitted(self)
        X = self._validate_data(X, dtype=_TIPI, order="C", reset=False)
        return self.rete_.classifica(X, fili=self._fili())

    def _seme(self, controlla=False):
        """The network's seed from random_state (only checked, no state drawn, with controlla)."""
        stato = self.random_state
        if stato is None:
            return None
        if isinstance(stato, (np.random.RandomState, np.random.Generator)):
            if controlla:
                return None
            if isinstance(stato, np.random.RandomState):
                return int(stato.randint(0, 2**32, dtype=np.int64))
            return int(stato.integers(0, 2**32))
        if _intero(stato) and 0 <= stato < 2**32:
            return int(stato)
        raise ValueError(f"random_state: {stato!r}, serve un intero da 0 a 2**32 - 1, un "
                         "numpy.random.RandomState, un numpy.random.Generator o None")

    def _fili(self):
        """n_jobs as the module's `fili`: None for every CPU the process may use."""
        richiesti = self.n_jobs
        if richiesti is None:
            return joblib.effective_n_jobs(None)
        if not _intero(richiesti) or richiesti == 0:
            raise ValueError(f"n_jobs: {richiesti!r}, serve un intero diverso da 0 o None")
        if richiesti == -1:
            return None
        return int(richiesti) if richiesti > 0 else joblib.effective_n_jobs(int(richiesti))


def _intero(valore):
    return isinstance(valore, numbers.Integral) and not isinstance(valore, bool)


def _larghezze(larghezze):
    """The hidden layers' widths as a list, each an int from 1 up."""
    scelte = [larghezze] if _intero(larghezze) else larghezze
    try:
        scelte = list(scelte)
    except TypeError:
        scelte = None
    if scelte is None or not all(_intero(l) and l >= 1 for l in scelte):
        raise ValueError(f"larghezze: {larghezze!r}, servono interi da 1 in su (una tupla, "
                         "una per layer nascosto)")
    return [int(l) for l in scelte]

