#!/usr/bin/env python3
"""Seconds of classificatore.Classificatore, side by side with what it stands on and with
scikit-learn's MLPClassifier trained one sample at a time, in one process on one thread each.

1. mnist: the estimator's fit against the module's own epochs (Rete + Rete.addestra) on the
   10,000 samples of mnist/, the same network (784-100-10), seed and epochs, with images given
   as uint8 (read as value / 255, in place) and as float64 values (images / 255). Checks that
   both give the same weight file's bytes, then prints the medians and the ratio.
2. cifre: scikit-learn's 8x8 digits, split 75/25 stratified, scaled with StandardScaler and
   with MinMaxScaler (to 0..1, as pixels / 255 are): Classificatore((100,), tasso=0.1) against MLPClassifier(solver="sgd", batch_size=1,
   activation="logistic") of the same hidden layer and epochs, with its own defaults (rate
   0.001, momentum 0.9, L2 1e-4) and with the estimator's rule (rate 0.1, no momentum, no L2):
   seconds, epochs run, seconds per epoch and held-out accuracy.

Each round runs every contender in a new random order, so that a machine that speeds up or
slows down weighs on all alike. Run it with the Python that has the module installed, pinned to
one CPU for steady figures:

    taskset -c 4 build/python/venv/bin/python bench/stimatore_python.py [--giri 11]
        [--epoche-mnist 5] [--giri-cifre 3] [--epoche-cifre 30]
"""

import argparse
import random
import statistics
import time
import warnings
from pathlib import Path

from sklearn.datasets import load_digits
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import train_test_split
from sklearn.neural_network import MLPClassifier
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from threadpoolctl import threadpool_limits

import classificatore
from classificatore import Classificatore, Rete

PROGETTO = Path(__file__).resolve().parents[1]
SEME = 2026


def cronometra(lavoro):
    inizio = time.perf_counter()
    esito = lavoro()
    return time.perf_counter() - inizio, esito


def mnist(giri, epoche):
    immagini, label = classificatore.leggi_idx(PROGETTO / "mnist" / "t10k-images.idx3-ubyte",
                                               PROGETTO / "mnist" / "t10k-labels.idx1-ubyte")
    dati = {"uint8": immagini.reshape(len(immagini), -1), "float64": immagini.reshape(
        len(immagini), -1) / 255.0}

    def modulo(X):
        rete = Rete(X.shape[1], [100, 10], seme=SEME)
        for _ in range(epoche):
            rete.addestra(X, label, tasso=0.1, fili=1)
        return rete.byte()

    def stimatore(X):
        return Classificatore(larghezze=(100,), tasso=0.1, epoche=epoche, random_state=SEME,
                              n_jobs=1).fit(X, label).rete_.byte()

    tempi = {(tipo, chi): [] for tipo in dati for chi in ("modulo", "stimatore")}
    for _ in range(giri):
        ordine = list(tempi)
        random.shuffle(ordine)
        bit = {}
        for tipo, chi in ordine:
            secondi, bit[tipo, chi] = cronometra(
                lambda: (modulo if chi == "modulo" else stimatore)(dati[tipo]))
            tempi[tipo, chi].append(secondi)
        assert len(set(bit.values())) == 1, "the estimator and the module trained other bits"
    print(f"mnist: 10,000 samples, 784-100-10, {epoche} epochs, {giri} rounds "
          "(medians, range), the same bytes every round\n")
    print("| X | module's epochs | estimator's fit | estimator / module |")
    print("|---|---|---|---|")
    for tipo in dati:
        m, s = tempi[tipo, "modulo"], tempi[tipo, "stimatore"]
        print(f"| {tipo} | {statistics.median(m):.3f} s ({min(m):.3f}-{max(m):.3f}) | "
              f"{statistics.median(s):.3f} s ({min(s):.3f}-{max(s):.3f}) | "
              f"{statistics.median(s) / statistics.median(m):.3f} |")
    print()


def cifre(giri, epoche):
    dati = load_digits()
    X, X_prova, y, y_prova = train_test_split(dati.data, dati.target, test_size=0.25,
                                              stratify=dati.target, random_state=0)
    scale = {"StandardScaler": StandardScaler(), "MinMaxScaler": MinMaxScaler()}
    scalati = {nome: (scala.fit(X).transform(X), scala.transform(X_prova))
               for nome, scala in scale.items()}
    concorrenti = {
        "Classificatore((100,), tasso=0.1)": lambda: Classificatore(
            larghezze=(100,), tasso=0.1, epoche=epoche, random_state=0, n_jobs=1),
        "MLPClassifier, its defaults": lambda: MLPClassifier(
            hidden_layer_sizes=(100,), solver="sgd", batch_size=1, activation="logistic",
            max_iter=epoche, random_state=0),
        "MLPClassifier, rate 0.1, no momentum, no L2": lambda: MLPClassifier(
            hidden_layer_sizes=(100,), solver="sgd", batch_size=1, activation="logistic",
            max_iter=epoche, random_state=0, learning_rate_init=0.1, momentum=0.0, alpha=0.0),
    }
    misure = {(scala, nome): [] for scala in scale for nome in concorrenti}
    for _ in range(giri):
        ordine = list(misure)
        random.shuffle(ordine)
        for scala, nome in ordine:
            (A, B), modello = scalati[scala], concorrenti[nome]()
            with warnings.catch_warnings(), threadpool_limits(1):
                warnings.simplefilter("ignore", ConvergenceWarning)
                secondi, _ = cronometra(lambda: modello.fit(A, y))
            misure[scala, nome].append((secondi, modello.n_iter_, modello.score(B, y_prova)))
    print(f"cifre: 8x8 digits, {len(X)} to train and {len(X_prova)} held out, 100 hidden, at "
          f"most {epoche} epochs, one thread, {giri} rounds (medians)\n")
    print("| features | | seconds | epochs | seconds an epoch | held-out accuracy |")
    print("|---|---|---|---|---|---|")
    for (scala, nome), righe in misure.items():
        secondi = statistics.median(r[0] for r in righe)
        epoche_fatte = statistics.median(r[1] for r in righe)
        per_epoca = statistics.median(r[0] / r[1] for r in righe)
        accuratezze = sorted({round(r[2], 4) for r in righe})
        print(f"| {scala} | {nome} | {secondi:.3f} | {epoche_fatte:g} | "
              f"{per_epoca * 1000:.1f} ms | {', '.join(f'{a:.4f}' for a in accuratezze)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--giri", type=int, default=11, help="rounds on mnist (default 11)")
    parser.add_argument("--giri-cifre", type=int, default=3,
                        help="rounds on the digits (default 3)")
    parser.add_argument("--epoche-mnist", type=int, default=5, help="epochs on mnist (default 5)")
    parser.add_argument("--epoche-cifre", type=int, default=30,
                        help="epochs at most on the digits (default 30)")
    opzioni = parser.parse_args()
    mnist(opzioni.giri, opzioni.epoche_mnist)
    cifre(opzioni.giri_cifre, opzioni.epoche_cifre)


if __name__ == "__main__":
    main()
