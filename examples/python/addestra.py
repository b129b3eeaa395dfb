#!/usr/bin/env python3
"""Trains the program's network from Python on a held-out split of the MNIST test set and draws
what happened: the learning curve, the confusion matrix, and the misclassified digits the network
was most sure of.

With only the 10,000 samples of the test set at hand, the first 8,000 train and the last 2,000
judge: no sample that judges was ever trained on.

    .venv/bin/python examples/python/addestra.py --uscita figure/
    .venv/bin/python examples/python/addestra.py --uscita /tmp/prova --addestramento 500 \\
        --prova 200 --epoche 2

Writes curva.png, confusione.png and errori.png into the output directory (created if needed),
and with --pesi the trained network's weight file. Matplotlib draws with its Agg backend, so no
display is needed. Status 1 when standard output can't be written (a full disk, closed, its
reader gone), with one line on standard error and nothing further done, as the C++ examples.
"""

import argparse
import errno
import os
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
import numpy as np  # noqa: E402

import classificatore  # noqa: E402

PROGETTO = Path(__file__).resolve().parents[2]


def argomenti():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mnist", type=Path, default=PROGETTO / "mnist",
                        help="directory of t10k-images.idx3-ubyte and t10k-labels.idx1-ubyte")
    parser.add_argument("--uscita", type=Path, required=True, help="directory for the PNG files")
    parser.add_argument("--addestramento", type=int, default=8000,
                        help="train on the first N samples (default 8000)")
    parser.add_argument("--prova", type=int, default=2000,
                        help="evaluate on the last N samples (default 2000)")
    parser.add_argument("--epoche", type=int, default=10, help="epochs (default 10)")
    parser.add_argument("--tasso", type=float, default=classificatore.LRE,
                        help="learning rate (default 0.1)")
    parser.add_argument("--seme", type=int, default=1767225600, help="seed of the weights")
    parser.add_argument("--pesi", type=Path, help="also save the trained network here")
    return parser.parse_args()


def scrivi(riga):
    """Prints a line on standard output, flushed; when it can't be written, says so in one line
    on standard error and ends the run with status 1."""
    try:
        if sys.stdout is None:  # Python starts with no sys.stdout when descriptor 1 is closed
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        print(riga, flush=True)
    except OSError as errore:  # BrokenPipeError, ENOSPC, EBADF, EIO
        print(f"Errore nella scrittura dello standard output: {errore.strerror or errore}",
              file=sys.stderr, flush=True)
        if sys.stdout is not None:
            # What stays in the buffer would be flushed again at exit, and fail again, with a
            # traceback: it goes to /dev/null instead.
            nulla = os.open(os.devnull, os.O_WRONLY)
            os.dup2(nulla, sys.stdout.fileno())
            os.close(nulla)
        sys.exit(1)


def disegna_curva(percorso, addestramento, prova):
    epoche = np.arange(1, len(addestramento) + 1)
    figura, assi = plt.subplots(figsize=(6, 4))
    assi.plot(epoche, 100 * np.array(addestramento), "o-",
              label="training (each sample before its correction)")
    assi.plot(epoche, 100 * np.array(prova), "s-", label="held-out samples")
    assi.set_xlabel("epoch")
    assi.set_ylabel("right answers (%)")
    assi.set_ylim(0, 100)
    assi.grid(alpha=0.3)
    assi.legend(loc="lower right")
    figura.tight_layout()
    figura.savefig(percorso, dpi=100)
    plt.close(figura)


def disegna_confusione(percorso, confusione):
    figura, assi = plt.subplots(figsize=(5.5, 5))
    immagine = assi.imshow(confusione, cmap="viridis")
    classi = confusione.shape[0]
    for vera in range(classi):
        for prevista in range(classi):
            valore = confusione[vera, prevista]
            if valore:
                chiaro = valore < confusione.max() / 2
                assi.text(prevista, vera, str(valore), ha="center", va="center", fontsize=7,
                          color="white" if chiaro else "black")
    assi.set_xticks(range(classi))
    assi.set_yticks(range(classi))
    assi.set_xlabel("predicted class")
    assi.set_ylabel("label")
    assi.set_title("held-out confusion matrix")
    figura.colorbar(immagine, ax=assi, fraction=0.046)
    figura.tight_layout()
    figura.savefig(percorso, dpi=100)
    plt.close(figura)


def disegna_errori(percorso, immagini, label, classi, uscite, quanti=16):
    # How sure the network is of a class: that output's sigmoid. (The softmax of ten sigmoids
    # between 0 and 1 never strays far from a tenth, so it tells less.)
    sbagliati = np.flatnonzero(classi != label)
    sicurezza = uscite[sbagliati, classi[sbagliati]]
    scelti = sbagliati[np.argsort(-sicurezza, kind="stable")][:quanti]
    lato = 4
    figura, assi = plt.subplots(lato, lato, figsize=(6, 6.6))
    for posto, asse in enumerate(assi.flat):
        asse.axis("off")
        if posto < len(scelti):
            i = scelti[posto]
            asse.imshow(immagini[i], cmap="gray")
            asse.set_title(f"{label[i]} as {classi[i]} ({uscite[i, classi[i]]:.2f})",
                           fontsize=8)
    figura.suptitle("misclassified held-out digits it was most sure of\n"
                    "label as predicted (output of the predicted class)", fontsize=9)
    figura.tight_layout()
    figura.savefig(percorso, dpi=100)
    plt.close(figura)


def main():
    opzioni = argomenti()
    try:
        immagini, label = classificatore.leggi_idx(opzioni.mnist / "t10k-images.idx3-ubyte",
                                                   opzioni.mnist / "t10k-labels.idx1-ubyte")
    except (OSError, ValueError) as errore:
        sys.exit(f"addestra.py: {errore} (scripts/get-mnist installs the MNIST test set)")
    numero = len(label)
    if not (0 < opzioni.addestramento and 0 < opzioni.prova
            and opzioni.addestramento + opzioni.prova <= numero and opzioni.epoche > 0):
        sys.exit(f"addestra.py: need 0 < --addestramento, 0 < --prova, their sum at most "
                 f"{numero}, and --epoche > 0")
    # Slices of the arrays: the network reads them in place.
    da_addestrare = immagini[:opzioni.addestramento], label[:opzioni.addestramento]
    da_provare = immagini[numero - opzioni.prova:], label[numero - opzioni.prova:]

    rete = classificatore.Rete(immagini.shape[1] * immagini.shape[2],
                               classificatore.larghezze_del_programma(), seme=opzioni.seme)
    curva_addestramento, curva_prova = [], []
    for epoca in range(1, opzioni.epoche + 1):
        conteggio = rete.addestra(*da_addestrare, tasso=opzioni.tasso)
        valutazione = rete.valuta(*da_provare)
        curva_addestramento.append(conteggio.corrette / conteggio.totale)
        curva_prova.append(valutazione.accuratezza)
        scrivi(f"epoch {epoca}: training {100 * curva_addestramento[-1]:.2f}%, "
               f"held-out {100 * valutazione.accuratezza:.2f}%")

    classi, uscite = rete.classifica(da_provare[0])
    opzioni.uscita.mkdir(parents=True, exist_ok=True)
    disegna_curva(opzioni.uscita / "curva.png", curva_addestramento, curva_prova)
    disegna_confusione(opzioni.uscita / "confusione.png", valutazione.confusione)
    disegna_errori(opzioni.uscita / "errori.png", da_provare[0], da_provare[1], classi, uscite)
    if opzioni.pesi:
        rete.salva(opzioni.pesi)
    scrivi(f"curva.png, confusione.png, errori.png in {opzioni.uscita}")


if __name__ == "__main__":
    main()
