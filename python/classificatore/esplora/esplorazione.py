"""The sweep: the grid checked, the trainings handed out (this thread, a pool of threads or a
Dask cluster) with the largest first, the rows collected as they finish and given back in the
grid's order, the best network kept."""

import dataclasses
import os

import classificatore

from .addestramento import Dati
from .fili import in_sequenza, su_fili
from .griglia import costo, griglia


def processori():
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def esplora(addestramento, prova, *, semi=(1,), tassi=(classificatore.LRE,), larghezze=None,
            epoche=(10,), lavoratori=None, fili=None, scheduler=None, pesi=False, alla_riga=None,
            attesa=5.0):
    """Trains every combination of `semi`, `tassi`, `larghezze` (a list of layer-width lists,
    the program's network by default) and `epoche` on `addestramento`, an (immagini, label)
    pair, judges each on `prova`, the held-out pair, and gives the Riga of each in the grid's
    order (`griglia`). The same grid gives the same rows, bit for bit, wherever it runs.

    Without `scheduler`, on this machine: `lavoratori` threads at once (the CPUs this process
    may use, at most one a training; 1 trains in the calling thread), each training with
    `fili` threads (the CPUs shared among the pool's threads). With `scheduler` (a Dask
    address, tcp://HOST:PORT, or a distributed.Client), on that cluster, one thread a training
    unless `fili` says more; `attesa` seconds for the scheduler to answer.

    `alla_riga(riga)` is called with each row as it finishes. With `pesi`, the best row (the
    highest held-out accuracy, the first in the grid among equals) keeps its weight file's bytes
    in `riga.pesi`. A training that fails is a row with its `errore`; ValueError before anything
    is trained for an empty grid or a value that is not valid."""
    if larghezze is None:
        larghezze = [classificatore.larghezze_del_programma()]
    configurazioni = griglia(semi, tassi, larghezze, epoche)
    for nome, valore in (("lavoratori", lavoratori), ("fili", fili)):
        if valore is not None and (isinstance(valore, bool) or not isinstance(valore, int)
                                   or valore < 1):
            raise ValueError(f"{nome}: {valore!r} non è un numero di fili (almeno 1)")
    dati = Dati(*addestramento, *prova)
    ingressi = dati.ingressi
    lavori = sorted(enumerate(configurazioni), key=lambda lavoro: -costo(lavoro[1], ingressi))

    if scheduler is not None:
        from .grappolo import su_grappolo  # Dask only when asked for
        righe = su_grappolo(lavori, dati, scheduler, fili, pesi, attesa)
    else:
        cpu = processori()
        lavoratori = lavoratori or min(cpu, len(lavori))
        fili = fili or max(1, cpu // lavoratori)
        righe = (in_sequenza(lavori, dati, fili, pesi) if lavoratori == 1
                 else su_fili(lavori, dati, lavoratori, fili, pesi))

    raccolte = [None] * len(configurazioni)
    migliore = None
    try:
        for indice, riga in righe:
            if pesi and riga.pesi is not None:
                if migliore is None or _prima(indice, riga, migliore, raccolte[migliore]):
                    if migliore is not None:
                        raccolte[migliore] = dataclasses.replace(raccolte[migliore], pesi=None)
                    migliore = indice
                else:
                    riga = dataclasses.replace(riga, pesi=None)
            raccolte[indice] = riga
            if alla_riga is not None:
                alla_riga(riga)
    finally:
        righe.close()
    return raccolte


def migliore(righe):
    """The row of the highest held-out accuracy, the first among equals; None when none
    succeeded."""
    riuscite = [riga for riga in righe if riga is not None and riga.errore is None]
    return max(riuscite, key=lambda riga: riga.accuratezza, default=None)


def _prima(indice, riga, altro_indice, altra):
    """Whether `riga` (at `indice` in the grid) beats `altra` (at `altro_indice`)."""
    if riga.accuratezza != altra.accuratezza:
        return riga.accuratezza > altra.accuratezza
    return indice < altro_indice
