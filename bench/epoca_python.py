#!/usr/bin/env python3
"""Seconds per epoch of the program's network over the 10,000 samples of mnist/, side by side:
the library's epoca_di_addestramento called from C++ (tests/python_riferimento) and Rete.addestra
called from Python, each in a process of its own, from the same seed, with one training state
kept across the epochs of a process. Each round runs both, in a new random order, so that a
machine that speeds up or slows down weighs on both alike. Checks that both count the same right
answers every epoch, then prints a Markdown table: the median and range of the first epoch (a
fresh state) and of the later ones, and Python's overhead on the medians.

    build/py-modulo/../py-venv/bin/python bench/epoca_python.py [--giri 5] [--epoche 3]
        [--cpu 3] [--riferimento build/py-modulo/python_riferimento]

Run it with the Python that has the module installed (scripts/installa-python). --cpu pins
both to those CPUs (e.g. 3: the one-thread engine alone, the steadiest figures).
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

PROGETTO = Path(__file__).resolve().parents[1]
IMMAGINI = PROGETTO / "mnist" / "t10k-images.idx3-ubyte"
LABEL = PROGETTO / "mnist" / "t10k-labels.idx1-ubyte"
SEME = 2026


def figlio(epoche):
    """The Python side, in a process of its own: prints what python_riferimento tempi prints."""
    import classificatore

    immagini, label = classificatore.leggi_idx(IMMAGINI, LABEL)
    rete = classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=SEME)
    for _ in range(epoche):
        inizio = time.perf_counter()
        conteggio = rete.addestra(immagini, label, tasso=0.1)
        durata = time.perf_counter() - inizio
        print(f"corrette {conteggio.corrette} totale {conteggio.totale}")
        print(f"secondi {durata:.6f}", flush=True)


def leggi(uscita):
    righe = uscita.splitlines()
    conteggi = [r for r in righe if r.startswith("corrette ")]
    secondi = [float(r.split()[1]) for r in righe if r.startswith("secondi ")]
    return conteggi, secondi


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--giri", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--epoche", type=int, default=3, help="epochs per process (default 3)")
    parser.add_argument("--cpu", help="CPUs to pin both to, as taskset -c takes them")
    parser.add_argument("--riferimento", type=Path,
                        default=PROGETTO / "build" / "py-modulo" / "python_riferimento")
    parser.add_argument("--figlio", action="store_true", help=argparse.SUPPRESS)
    opzioni = parser.parse_args()
    if opzioni.figlio:
        return figlio(opzioni.epoche)
    if not IMMAGINI.is_file():
        sys.exit("epoca_python.py: manca mnist/ (scripts/get-mnist)")
    if not opzioni.riferimento.is_file():
        sys.exit(f"epoca_python.py: manca {opzioni.riferimento} (cmake --build build/py-modulo "
                 "--target python_riferimento)")
    prefisso = ["taskset", "-c", opzioni.cpu] if opzioni.cpu else []
    comandi = {
        "C++": prefisso + [str(opzioni.riferimento), "tempi", str(SEME), "0", str(opzioni.epoche),
                           "0.1", str(IMMAGINI), str(LABEL)],
        "Python": prefisso + [sys.executable, __file__, "--figlio", "--epoche",
                              str(opzioni.epoche)],
    }
    tempi = {via: [] for via in comandi}
    conteggi = {}
    for _ in range(opzioni.giri):
        for via in random.sample(list(comandi), len(comandi)):
            uscita = subprocess.run(comandi[via], check=True, capture_output=True, text=True)
            righe, secondi = leggi(uscita.stdout)
            if conteggi.setdefault(via, righe) != righe:
                sys.exit(f"epoca_python.py: {via} counted otherwise from one round to the next")
            tempi[via].append(secondi)
    if conteggi["C++"] != conteggi["Python"]:
        sys.exit(f"epoca_python.py: the counts differ: {conteggi}")

    def riassunto(valori):
        return statistics.median(valori), min(valori), max(valori)

    cpu = f", pinned to CPUs {opzioni.cpu}" if opzioni.cpu else ""
    modello = next((r.split(":", 1)[1].strip() for r in open("/proc/cpuinfo")
                    if r.startswith("model name")), "?")
    print(f"{modello}, {os.cpu_count()} cores{cpu}, {opzioni.giri} rounds of {opzioni.epoche} "
          f"epochs, load average {os.getloadavg()[0]:.1f}, {time.strftime('%F %H:%M', time.gmtime())} UTC")
    print(f"epoch 1: {conteggi['C++'][0]} (both)")
    print()
    print("| trainer | epoch 1 median (s) | range | later epochs median (s) | range |")
    print("|---|---|---|---|---|")
    mediane = {}
    for via, giri in tempi.items():
        prima = riassunto([g[0] for g in giri])
        dopo = riassunto([s for g in giri for s in g[1:]]) if opzioni.epoche > 1 else None
        mediane[via] = (prima[0], dopo[0] if dopo else None)
        colonne = f"| {prima[0]:.3f} | {prima[1]:.3f}-{prima[2]:.3f} |"
        colonne += f" {dopo[0]:.3f} | {dopo[1]:.3f}-{dopo[2]:.3f} |" if dopo else " | |"
        print(f"| {via} {colonne}")
    for indice, nome in ((0, "epoch 1"), (1, "later epochs")):
        if mediane["C++"][indice]:
            rapporto = mediane["Python"][indice] / mediane["C++"][indice]
            print(f"\nPython / C++, {nome}: {rapporto:.3f} ({100 * (rapporto - 1):+.1f}%)")


if __name__ == "__main__":
    main()
