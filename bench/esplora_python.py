#!/usr/bin/env python3
"""Seconds of one sweep of 12 trainings (3 seeds, 2 rates, 2 shapes) over the samples of mnist/,
side by side: in sequence, on a pool of threads and on a local Dask cluster of worker processes
(with its start-up timed apart). Checks first that every way gives the rows of the sequence
(settings, counts, accuracy and SHA-256), then prints a Markdown table of the median of each and
its speed-up over the sequence.

    .venv/bin/python bench/esplora_python.py [--giri 3] [--processi 4] [--lavoratori 4]
        [--epoche 3] [--addestramento 8000] [--prova 2000]

Run it with the Python that has the module and Dask, pinned with taskset to the CPUs it may use;
the cluster listens on 127.0.0.1 only, its dashboards too.
"""

import argparse
import os
import statistics
import time
from pathlib import Path

import classificatore
from classificatore.esplora import esplora

PROGETTO = Path(__file__).resolve().parents[1]
GRIGLIA = dict(semi=[1, 2, 3], tassi=[0.1, 0.3], larghezze=[[128, 10], [256, 64, 10]])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--giri", type=int, default=3, help="rounds (default 3)")
    parser.add_argument("--processi", type=int, default=4, help="cluster workers (default 4)")
    parser.add_argument("--lavoratori", type=int, default=4, help="pool threads (default 4)")
    parser.add_argument("--epoche", type=int, default=3, help="epochs each (default 3)")
    parser.add_argument("--addestramento", type=int, default=8000)
    parser.add_argument("--prova", type=int, default=2000)
    opzioni = parser.parse_args()

    import distributed

    immagini, label = classificatore.leggi_idx(PROGETTO / "mnist" / "t10k-images.idx3-ubyte",
                                               PROGETTO / "mnist" / "t10k-labels.idx1-ubyte")
    parti = ((immagini[:opzioni.addestramento], label[:opzioni.addestramento]),
             (immagini[-opzioni.prova:], label[-opzioni.prova:]))
    griglia = dict(GRIGLIA, epoche=[opzioni.epoche])

    def cronometra(**dove):
        inizio = time.perf_counter()
        righe = esplora(*parti, **griglia, **dove)
        return time.perf_counter() - inizio, [riga.risultati() for riga in righe]

    tempi = {"in sequenza": [], f"{opzioni.lavoratori} fili": [],
             f"cluster di {opzioni.processi} processi": []}
    avvii = []
    attese = None
    for _ in range(opzioni.giri):
        secondi, attese = cronometra(lavoratori=1, fili=1)
        tempi["in sequenza"].append(secondi)
        secondi, righe = cronometra(lavoratori=opzioni.lavoratori, fili=1)
        assert righe == attese, "i fili danno altre righe"
        tempi[f"{opzioni.lavoratori} fili"].append(secondi)
        inizio = time.perf_counter()
        with distributed.LocalCluster(n_workers=opzioni.processi, threads_per_worker=1,
                                      processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0",
                                      worker_dashboard_address="127.0.0.1:0",
                                      silence_logs=50) as cluster, \
                distributed.Client(cluster, set_as_default=False) as client:
            avvii.append(time.perf_counter() - inizio)
            secondi, righe = cronometra(scheduler=client)
        assert righe == attese, "il cluster dà altre righe"
        tempi[f"cluster di {opzioni.processi} processi"].append(secondi)

    print(f"CPU: {len(os.sched_getaffinity(0))}; {opzioni.giri} giri; righe uguali ovunque "
          f"({len(attese)} addestramenti)\n")
    print("| | secondi (mediana, min-max) | accelerazione |")
    print("|---|---|---|")
    base = statistics.median(tempi["in sequenza"])
    for nome, valori in tempi.items():
        mediana = statistics.median(valori)
        print(f"| {nome} | {mediana:.2f} ({min(valori):.2f}-{max(valori):.2f}) | "
              f"{base / mediana:.2f} |")
    print(f"| avvio del cluster | {statistics.median(avvii):.2f} "
          f"({min(avvii):.2f}-{max(avvii):.2f}) | |")


if __name__ == "__main__":
    main()
