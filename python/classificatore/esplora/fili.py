"""A sweep on this machine: in the calling thread, or on a pool of threads (the module releases
the GIL while it trains, so the threads train at once)."""

import threading
from concurrent.futures import ThreadPoolExecutor, as_completed

from .addestramento import Interrotto, addestra_configurazione


def in_sequenza(lavori, dati, fili, con_pesi):
    """Yields (index, Riga) of each (index, Configurazione) of `lavori`, one after the other."""
    for indice, configurazione in lavori:
        yield indice, addestra_configurazione(configurazione, dati, fili, con_pesi)


def su_fili(lavori, dati, lavoratori, fili, con_pesi):
    """Yields (index, Riga) as the trainings finish on a pool of `lavoratori` threads, which take
    them in the order of `lavori`. Leaving early (an exception, Ctrl-C, the generator closed)
    cancels those not started and stops the others at their next epoch, waiting for them."""
    fermati = threading.Event()
    esecutore = ThreadPoolExecutor(max_workers=lavoratori, thread_name_prefix="esplora")
    try:
        futuri = {esecutore.submit(addestra_configurazione, configurazione, dati, fili, con_pesi,
                                   fermati): indice
                  for indice, configurazione in lavori}
        for futuro in as_completed(futuri):
            yield futuri[futuro], futuro.result()
    finally:
        fermati.set()
        esecutore.shutdown(wait=True, cancel_futures=True)


__all__ = ["Interrotto", "in_sequenza", "su_fili"]
