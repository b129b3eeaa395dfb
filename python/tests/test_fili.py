"""Threads: the GIL is released while the library trains, two networks train at once with the
bits of the same trainings in turn, one network is used by one thread at a time, and Ctrl-C stops
a phase of training at an epoch boundary."""

import os
import signal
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
    assert time.monotonic() - inizio < 30
    # The network is that of some whole number of epochs.
    ottenuti, gemella = parametri(rete), _rete(8)
    for _ in range(100_000):
        gemella.addestra(immagini, label, tasso=0.001)
        if stessi_bit(parametri(gemella), ottenuti):
            return
    raise AssertionError("the interrupted network is no whole number of epochs")
