#!/usr/bin/env python3
"""Seconds of Rete.classifica and Rete.valuta over the 10,000 samples of mnist/, the program's
network, in one process: each round calls both, in a new random order, so that a machine that
speeds up or slows down weighs on both alike. Checks that classifica's classes are valuta's
predictions every round, then prints a Markdown table of the median and range of each.

    build/python/venv/bin/python bench/classifica_python.py [--giri 9] [--cpu 0-7]

Run it with the Python that has the module installed (scripts/installa-python, or the venv of
scripts/test python). --cpu pins the process to those CPUs: both calls use every CPU it may use.
"""

import argparse
import os
import random
import statistics
import sys
import time
from pathlib import Path

PROGETTO = Path(__file__).resolve().parents[1]
IMMAGINI = PROGETTO / "mnist" / "t10k-images.idx3-ubyte"
LABEL = PROGETTO / "mnist" / "t10k-labels.idx1-ubyte"
SEME = 2026


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--giri", type=int, default=9, help="rounds (default 9)")
    parser.add_argument("--cpu", help="CPUs to pin the process to, as taskset -c takes them")
    opzioni = parser.parse_args()
    if not IMMAGINI.is_file():
        sys.exit("classifica_python.py: manca mnist/ (scripts/get-mnist)")
    if opzioni.cpu:
        cpu = set()
        for parte in opzioni.cpu.split(","):
            primo, _, ultimo = parte.partition("-")
            cpu.update(range(int(primo), int(ultimo or primo) + 1))
        os.sched_setaffinity(0, cpu)

    import classificatore
    import numpy as np

    immagini, label = classificatore.leggi_idx(IMMAGINI, LABEL)
    rete = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=SEME)
    rete.addestra(immagini, label, tasso=0.1)  # weights of a trained network, not the seed's
    chiamate = {
        "classifica": lambda: rete.classifica(immagini),
        "valuta": lambda: rete.valuta(immagini, label),
    }
    tempi = {nome: [] for nome in chiamate}
    for _ in range(opzioni.giri):
        esiti = {}
        for nome in random.sample(list(chiamate), len(chiamate)):
            inizio = time.perf_counter()
            esiti[nome] = chiamate[nome]()
            tempi[nome].append(time.perf_counter() - inizio)
        if not np.array_equal(esiti["classifica"][0], esiti["valuta"].previsioni):
            sys.exit("classifica_python.py: classifica e valuta danno classi diverse")

    print(f"{len(immagini)} campioni, {opzioni.giri} giri, {len(os.sched_getaffinity(0))} CPU\n")
    print("| chiamata | mediana (s) | min - max (s) |")
    print("|---|---|---|")
    for nome, secondi in tempi.items():
        print(f"| `{nome}` | {statistics.median(secondi):.3f} | "
              f"{min(secondi):.3f} - {max(secondi):.3f} |")


if __name__ == "__main__":
    main()
