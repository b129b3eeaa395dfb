#!/usr/bin/env python3
"""An epoch of the program's network over the 10,000 samples of mnist/ given to Rete.addestra
as one call and as parts (100 samples a call by default), in rounds that alternate the two, each
from a fresh network of one seed; checks that both give the same bits; and the cost of one call
for one sample, on the program's network and on 784-128-10, once their state is made. Prints a
Markdown table of the medians and ranges.

    build/python/venv/bin/python bench/parti_python.py [--giri 5] [--parte 100] [--fili N]

Run it with the Python that has the module installed (scripts/installa-python, or the venv
scripts/test python makes); pin it with taskset for steadier figures.
"""

import argparse
import os
import statistics
import time
from pathlib import Path

import classificatore

PROGETTO = Path(__file__).resolve().parents[1]
IMMAGINI = PROGETTO / "mnist" / "t10k-images.idx3-ubyte"
LABEL = PROGETTO / "mnist" / "t10k-labels.idx1-ubyte"
SEME = 2026


def epoca(immagini, label, passo, fili):
    rete = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=SEME)
    inizio = time.perf_counter()
    for da in range(0, len(label), passo):
        rete.addestra(immagini[da:da + passo], label[da:da + passo], fili=fili)
    return time.perf_counter() - inizio, rete


def un_campione(larghezze, immagini, label, fili, volte=200):
    rete = classificatore.Rete(784, larghezze, seme=SEME)
    rete.addestra(immagini[:1], label[:1], fili=fili)  # the state made
    inizio = time.perf_counter()
    for i in range(1, volte + 1):
        rete.addestra(immagini[i:i + 1], label[i:i + 1], fili=fili)
    return (time.perf_counter() - inizio) / volte


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--giri", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--parte", type=int, default=100, help="samples a call (default 100)")
    parser.add_argument("--fili", type=int, default=None, help="threads (default: every CPU)")
    opzioni = parser.parse_args()
    if not IMMAGINI.is_file():
        raise SystemExit("parti_python.py: manca mnist/ (scripts/get-mnist)")
    immagini, label = classificatore.leggi_idx(IMMAGINI, LABEL)
    tempi = {"one call": [], f"{opzioni.parte} samples a call": [],
             "one sample a call, the program's network (ms)": [],
             "one sample a call, 784-128-10 (ms)": []}
    nomi = list(tempi)
    for giro in range(opzioni.giri):
        passi = [len(label), opzioni.parte]
        if giro % 2:
            passi.reverse()
        reti = {}
        for passo in passi:
            secondi, reti[passo] = epoca(immagini, label, passo, opzioni.fili)
            tempi[nomi[0 if passo == len(label) else 1]].append(secondi)
        a, b = (reti[p] for p in passi)
        if a.byte() != b.byte():
            raise SystemExit("parti_python.py: the parts did not give the bits of one call")
        tempi[nomi[2]].append(1e3 * un_campione(classificatore.larghezze_del_programma(),
                                                immagini, label, opzioni.fili))
        tempi[nomi[3]].append(1e3 * un_campione([128, 10], immagini, label, opzioni.fili))
    print(f"{os.cpu_count()} cores, affinity {len(os.sched_getaffinity(0))} CPUs, fili "
          f"{opzioni.fili}, {opzioni.giri} rounds, load average {os.getloadavg()[0]:.1f}, "
          f"{time.strftime('%F %H:%M', time.gmtime())} UTC")
    print()
    print("| measurement | median | range |")
    print("|---|---|---|")
    for nome, valori in tempi.items():
        print(f"| {nome} | {statistics.median(valori):.3f} | {min(valori):.3f}-{max(valori):.3f} |")
    rapporto = statistics.median(tempi[nomi[1]]) / statistics.median(tempi[nomi[0]])
    print(f"\nparts / one call: {rapporto:.3f}")


if __name__ == "__main__":
    main()
