"""Threads: the GIL is released while the library trains, two networks train at once with the
bits of the same trainings in turn, one network is used by one thread at a time, Ctrl-C stops a
phase of training at an epoch boundary, and a signal handler or a finalizer that uses a network
during one of its calls gets an answer, never a wait for ever."""

import ast
import os
import signal
import subprocess
import sys
import threading
import time

import classificatore
from conftest import parametri, stessi_bit


def _rete(seme):
    return classificatore.Rete(784, classificatore.larghezze_del_programma(), seme=seme)


def test_due_fili_addestrano_due_reti_coi_bit_di_una_dopo_l_altra(mnist):
    immagini, label = mnist[0][:1000], mnist[1][:1000]
    in_fila = [_rete(1), _rete(2)]
    conteggi_in_fila = [[(c.corrette, c.totale) for c in
                         r.fase_di_addestramento(immagini, label, epoche=2)] for r in in_fila]

    insieme = [_rete(1), _rete(2)]
    conteggi = [None, None]
    partenza = threading.Barrier(2)

    def addestra(i):
        partenza.wait()
        conteggi[i] = [(c.corrette, c.totale) for c in
                       insieme[i].fase_di_addestramento(immagini, label, epoche=2)]

    fili = [threading.Thread(target=addestra, args=(i,)) for i in range(2)]
    for filo in fili:
        filo.start()
    for filo in fili:
        filo.join()
    assert conteggi == conteggi_in_fila
    for a, b in zip(insieme, in_fila):
        assert stessi_bit(parametri(a), parametri(b))


def test_gli_altri_fili_girano_mentre_si_addestra(mnist):
    rete = _rete(4)
    passi, fermo = [0], threading.Event()

    def conta():
        while not fermo.is_set():
            passi[0] += 1

    contatore = threading.Thread(target=conta)
    contatore.start()
    try:
        prima = passi[0]
        rete.addestra(mnist[0][:2000], mnist[1][:2000])
        durante = passi[0] - prima
    finally:
        fermo.set()
        contatore.join()
    # With the GIL held for the whole epoch the counter could not move at all.
    assert durante > 1000


def test_una_rete_in_due_fili_fa_due_epoche_una_dopo_l_altra(mnist):
    immagini, label = mnist[0][:500], mnist[1][:500]
    in_fila = _rete(6)
    attesi = sorted(in_fila.addestra(immagini, label).corrette for _ in range(2))

    condivisa = _rete(6)
    corrette, partenza = [], threading.Barrier(3)

    def addestra():
        partenza.wait()
        corrette.append(condivisa.addestra(immagini, label).corrette)

    def leggi():  # reads while the others train: whole layers, never half-corrected ones
        partenza.wait()
        for _ in range(50):
            assert condivisa.pesi(0).shape == (256, 784)

    fili = [threading.Thread(target=f) for f in (addestra, addestra, leggi)]
    for filo in fili:
        filo.start()
    for filo in fili:
        filo.join()
    assert sorted(corrette) == attesi
    assert stessi_bit(parametri(condivisa), parametri(in_fila))


def test_ctrl_c_ferma_la_fase_alla_fine_di_un_epoca(mnist):
    immagini, label = mnist[0][:100], mnist[1][:100]
    rete = _rete(8)
    # Python's own Ctrl-C handler, whatever the suite was started with: a background job of a
    # shell without job control starts with SIGINT ignored, and Python then installs none. And
    # SIGINT let through, should the caller have blocked it (the timer thread inherits that).
    prima = signal.signal(signal.SIGINT, signal.default_int_handler)
    bloccati = signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    inizio = time.monotonic()
    try:
        rete.fase_di_addestramento(immagini, label, epoche=100_000, tasso=0.001)
        raise AssertionError("the phase ended without the interrupt")
    except KeyboardInterrupt:
        pass
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, prima)
        signal.pthread_sigmask(signal.SIG_SETMASK, bloccati)
    assert time.monotonic() - inizio < 30
    # The network is that of some whole number of epochs.
    ottenuti, gemella = parametri(rete), _rete(8)
    for _ in range(100_000):
        gemella.addestra(immagini, label, tasso=0.001)
        if stessi_bit(parametri(gemella), ottenuti):
            return
    raise AssertionError("the interrupted network is no whole number of epochs")


# A child that trains a phase and, on SIGUSR1, saves from the handler ("a checkpoint"); prints
# what the handler got and what the network's next call does once the phase is over.
_SALVA_AL_SEGNALE = """
import os, signal, sys, threading
import numpy as np
import classificatore as c

rete = c.Rete(12, [6, 5, 3], seme=11)
# The same image with two labels: no epoch is perfect, so the phase runs until it is stopped.
immagini, label = np.zeros((2, 12), np.uint8), np.array([0, 1], np.uint8)
visto = []

class Fermati(Exception):
    pass

def salva(numero, quadro):
    try:
        rete.salva(sys.argv[1])
        visto.append("salvata")
    except RuntimeError as errore:
        visto.append(str(errore))
    raise Fermati

signal.signal(signal.SIGUSR1, salva)
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})  # whatever the parent blocked
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1)).start()
try:
    rete.fase_di_addestramento(immagini, label, epoche=2**31 - 1, tasso=0.001)
except Fermati:
    pass
rete.salva(sys.argv[1])
print(repr([visto, c.Rete.carica(sys.argv[1]).larghezze]))
"""


def test_un_gestore_di_segnale_che_usa_la_rete_durante_la_fase(tmp_path):
    # In a child, so that a wait for ever fails at the timeout instead of hanging the suite.
    esito = subprocess.run([sys.executable, "-c", _SALVA_AL_SEGNALE, tmp_path / "rete.bin"],
                           capture_output=True, text=True, timeout=60)
    assert (esito.returncode, esito.stderr) == (0, "")
    visto, larghezze = ast.literal_eval(esito.stdout)
    # The phase holds the network between its epochs: the handler's call is refused, the
    # handler's exception ends the phase, and the network is free again after it.
    assert len(visto) == 1 and visto[0].startswith("Rete già in uso in questo filo")
    assert larghezze == [6, 5, 3]


# A child in which a finalizer uses the network: an object in a cycle, which only a collection
# frees, with the collector set to start at the SOGLIA-th object allocated in the call, in a
# process whose module has done nothing yet. Prints what the finalizer's calls got.
_USA_NEL_FINALIZZATORE = """
import gc, sys
import numpy as np
import classificatore as c

rete = c.Rete(12, [6, 5, 3], seme=11)
immagini = np.arange(40 * 12, dtype=np.uint8).reshape(40, 12)
label = (np.arange(40) % 3).astype(np.uint8)
usa = {
    "classifica": lambda: rete.classifica(immagini),
    "valuta": lambda: rete.valuta(immagini, label),
    "addestra": lambda: rete.addestra(immagini, label, tasso=0.0),
}[sys.argv[1]]
visti = []

class Rifiuto:
    def __init__(self):
        self.io = self

    def __del__(self):
        try:
            usa()
            visti.append("usata")
        except RuntimeError as errore:
            visti.append(str(errore))

gc.disable()
gc.collect()
Rifiuto()
gc.set_threshold(int(sys.argv[2]))
gc.enable()
usa()
gc.disable()
print(repr(visti))
"""


def test_un_finalizzatore_che_usa_la_rete_durante_una_sua_chiamata():
    # Each threshold starts the collection at another allocation of the call: before, one of
    # them made classifica wait for ever on its own lock, and others aborted in the middle of
    # NumPy's first lookup (recursive_init_error). Children in parallel, each stopped at the end.
    figli = {}
    try:
        for chiamata in ("classifica", "valuta", "addestra"):
            for soglia in range(1, 7):
                figli[chiamata, soglia] = subprocess.Popen(
                    [sys.executable, "-c", _USA_NEL_FINALIZZATORE, chiamata, str(soglia)],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        scadenza = time.monotonic() + 60
        for caso, figlio in figli.items():
            uscita, errori = figlio.communicate(timeout=max(1, scadenza - time.monotonic()))
            assert (figlio.returncode, errori) == (0, ""), caso
            # No Python object is built while the call holds the network: the finalizer's call
            # never meets it held.
            assert set(ast.literal_eval(uscita)) <= {"usata"}, caso
    finally:
        for figlio in figli.values():
            figlio.kill()
            figlio.wait()
