#!/usr/bin/env python3
"""Searches shapes and learning rates for classificatore.Classificatore on scikit-learn's 8x8
digits, beside scikit-learn's MLPClassifier trained one sample at a time on the same folds, and
draws the best model's confusion matrix and learning curve.

The 1,797 digits (shipped with scikit-learn: nothing is downloaded) are split once, stratified,
into 75% for the search and 25% held out. Each model is a Pipeline of StandardScaler and the
classifier; GridSearchCV tries every shape and rate on the same stratified folds with every CPU
(n_jobs=-1, each fit on one thread). The table gives each grid point's mean accuracy over the
folds and mean seconds a fit (each fit's own: the workers' start is not in it), for
Classificatore and for MLPClassifier(solver="sgd", batch_size=1, activation="logistic") of the
same hidden layers, rate and epochs. The best
Classificatore is then trained again on the whole 75%, epoch by epoch, judged on the held-out
25% after each epoch (the learning curve) and at the end (the confusion matrix).

    .venv/bin/python examples/python/cifre_sklearn.py --confusione confusione.png --curva curva.png
    .venv/bin/python examples/python/cifre_sklearn.py --confusione /tmp/c.png --curva /tmp/k.png \\
        --piccola

Matplotlib draws with its Agg backend, so no display is needed.
"""

import argparse
import os
import warnings
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
import numpy as np  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402
from sklearn.datasets import load_digits  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.metrics import ConfusionMatrixDisplay  # noqa: E402
from sklearn.model_selection import GridSearchCV, StratifiedKFold, train_test_split  # noqa: E402
from sklearn.neural_network import MLPClassifier  # noqa: E402
from sklearn.pipeline import Pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402

from classificatore import Classificatore  # noqa: E402

FORME = [(32,), (64,), (64, 32)]
TASSI = [0.03, 0.1, 0.3]


def argomenti():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--confusione", type=Path, required=True,
                        help="PNG file of the best model's held-out confusion matrix")
    parser.add_argument("--curva", type=Path, required=True,
                        help="PNG file of its learning curve")
    parser.add_argument("--epoche", type=int, default=30,
                        help="epochs of every fit, for both classifiers (default 30)")
    parser.add_argument("--pieghe", type=int, default=5, help="folds of the search (default 5)")
    parser.add_argument("--seme", type=int, default=0,
                        help="seed of the split, the folds and the networks (default 0)")
    parser.add_argument("--piccola", action="store_true",
                        help="a small grid (2 shapes, 1 rate), 2 folds and 3 epochs: a quick look")
    opzioni = parser.parse_args()
    if opzioni.epoche < 1 or opzioni.pieghe < 2:
        parser.error("servono --epoche da 1 in su e --pieghe da 2 in su")
    return opzioni


def cerca(classificatore, griglia, pieghe, X, y):
    """The grid search of a Pipeline(StandardScaler, classificatore) on every CPU."""
    modello = Pipeline([("scala", StandardScaler()), ("classificatore", classificatore)])
    ricerca = GridSearchCV(modello, griglia, cv=pieghe, n_jobs=-1, refit=False)
    return ricerca.fit(X, y)


def disegna_curva(percorso, addestramento, prova):
    epoche = np.arange(1, len(addestramento) + 1)
    figura, assi = plt.subplots(figsize=(6, 4))
    assi.plot(epoche, 100 * np.array(addestramento), "o-",
              label="training (each sample before its correction)")
    assi.plot(epoche, 100 * np.array(prova), "s-", label="held-out digits")
    assi.set_xlabel("epoch")
    assi.xaxis.set_major_locator(MaxNLocator(integer=True))
    assi.set_ylabel("right answers (%)")
    assi.grid(alpha=0.3)
    assi.legend(loc="lower right")
    figura.tight_layout()
    figura.savefig(percorso, dpi=100)
    plt.close(figura)


def disegna_confusione(percorso, modello, X, y, titolo):
    figura, assi = plt.subplots(figsize=(5.5, 5))
    ConfusionMatrixDisplay.from_estimator(modello, X, y, ax=assi, colorbar=False)
    assi.set_title(titolo)
    figura.tight_layout()
    figura.savefig(percorso, dpi=100)
    plt.close(figura)


def main():
    opzioni = argomenti()
    # MLPClassifier warns when its epochs end before its loss settles: both stop at --epoche.
    # Said here for the search's worker processes too, which start with this environment.
    os.environ["PYTHONWARNINGS"] = ("ignore::UserWarning:"
                                    "sklearn.neural_network._multilayer_perceptron")
    warnings.simplefilter("ignore", ConvergenceWarning)
    forme, tassi = (FORME[:2], TASSI[1:2]) if opzioni.piccola else (FORME, TASSI)
    epoche = 3 if opzioni.piccola else opzioni.epoche
    pieghe = StratifiedKFold(2 if opzioni.piccola else opzioni.pieghe, shuffle=True,
                             random_state=opzioni.seme)
    cifre = load_digits()
    X, X_prova, y, y_prova = train_test_split(cifre.data, cifre.target, test_size=0.25,
                                              stratify=cifre.target, random_state=opzioni.seme)

    nostra = cerca(
        Classificatore(epoche=epoche, random_state=opzioni.seme),
        {"classificatore__larghezze": forme, "classificatore__tasso": tassi}, pieghe, X, y)
    sua = cerca(
        MLPClassifier(solver="sgd", batch_size=1, activation="logistic", max_iter=epoche,
                      random_state=opzioni.seme),
        {"classificatore__hidden_layer_sizes": forme, "classificatore__learning_rate_init": tassi},
        pieghe, X, y)

    print(f"{len(X)} cifre per la ricerca ({pieghe.get_n_splits()} pieghe), {len(X_prova)} di "
          f"prova, {epoche} epoche")
    print(f"{'larghezze':<10} {'tasso':>6}  {'Classificatore':>20}  {'MLPClassifier':>20}")
    print(f"{'':<10} {'':>6}  {'accuratezza':>12} {'s/fit':>7}  {'accuratezza':>12} {'s/fit':>7}")
    for i, punto in enumerate(nostra.cv_results_["params"]):
        forma, tasso = punto["classificatore__larghezze"], punto["classificatore__tasso"]
        print(f"{str(forma):<10} {tasso:>6}  "
              f"{nostra.cv_results_['mean_test_score'][i]:>12.4f} "
              f"{nostra.cv_results_['mean_fit_time'][i]:>7.3f}  "
              f"{sua.cv_results_['mean_test_score'][i]:>12.4f} "
              f"{sua.cv_results_['mean_fit_time'][i]:>7.3f}")

    # The best shape and rate, trained again on the whole search set, judged after each epoch.
    migliori = nostra.best_params_
    modello = Pipeline([("scala", StandardScaler()),
                        ("classificatore", Classificatore(epoche=epoche,
                                                          random_state=opzioni.seme))])
    modello.set_params(**migliori)
    curva_prova = []

    def a_ogni_epoca(epoca, conteggio, stimatore):
        # The scaler is fitted before the classifier's first epoch.
        curva_prova.append(stimatore.score(modello["scala"].transform(X_prova), y_prova))

    modello.fit(X, y, classificatore__a_ogni_epoca=a_ogni_epoca)
    stimatore = modello["classificatore"]
    curva = [c.corrette / c.totale for c in stimatore.conteggi_]
    print(f"migliore: larghezze {migliori['classificatore__larghezze']}, tasso "
          f"{migliori['classificatore__tasso']}: {stimatore.n_iter_} epoche, prova "
          f"{modello.score(X_prova, y_prova):.4f}")

    disegna_curva(opzioni.curva, curva, curva_prova)
    disegna_confusione(opzioni.confusione, modello, X_prova, y_prova,
                       f"held-out digits, larghezze {migliori['classificatore__larghezze']}, "
                       f"tasso {migliori['classificatore__tasso']}")
    print(f"{opzioni.curva}, {opzioni.confusione}")


if __name__ == "__main__":
    main()
