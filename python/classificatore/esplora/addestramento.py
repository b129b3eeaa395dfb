"""One training of a sweep, wherever it runs (this process, a thread of a pool, a Dask worker):
the network of its seed trained epoch by epoch, judged on the held-out part, and its row."""

import hashlib
import socket
import time
from dataclasses import dataclass, field

import classificatore

from .griglia import Configurazione


@dataclass(frozen=True)
class Dati:
    """The samples of a sweep: the training part and the held-out part, NumPy arrays as
    `Rete.addestra` and `Rete.valuta` read them."""

    immagini: object
    label: object
    immagini_prova: object
    label_prova: object

    @property
    def ingressi(self):
        return int(self.immagini[0].size) if len(self.immagini) else 0


@dataclass(frozen=True)
class Riga:
    """What one training gave: its settings, the held-out accuracy, each epoch's right answers
    on the training part, the SHA-256 of its weight file, its seconds, the host it ran on and the
    module's version there, and the threads it was capped at; `errore` says why it failed, when
    it did (then no results)."""

    configurazione: Configurazione
    accuratezza: float | None = None
    corrette_prova: int | None = None
    totale_prova: int | None = None
    conteggi: tuple[int, ...] = ()
    sha256: str | None = None
    secondi: float = 0.0
    host: str = ""
    versione: str = classificatore.__version__
    fili: int | None = None
    errore: str | None = None
    pesi: bytes | None = field(default=None, repr=False, compare=False)

    def risultati(self):
        """What is the same wherever the training ran: the settings and every result, not the
        seconds, the host nor the weight file's bytes."""
        return (self.configurazione, self.accuratezza, self.corrette_prova, self.totale_prova,
                self.conteggi, self.sha256, self.errore)


class Interrotto(Exception):
    """The sweep was stopped between two epochs of this training."""


def addestra_configurazione(configurazione, dati, fili=None, con_pesi=False, fermati=None):
    """Trains one configuration on `dati` with at most `fili` threads (None: every CPU) and
    gives its Riga; a
    failure of the training (a shape the samples don't fit, say) is a Riga with its error rather
    than an exception. `con_pesi` keeps the weight file's bytes in the row; `fermati` (a
    threading.Event) stops the training at the next epoch boundary, raising Interrotto."""
    inizio = time.perf_counter()
    host = socket.gethostname()
    try:
        rete = classificatore.Rete(dati.ingressi, list(configurazione.larghezze),
                                   seme=configurazione.seme)
        conteggi = []
        for _ in range(configurazione.epoche):
            if fermati is not None and fermati.is_set():
                raise Interrotto()
            conteggio = rete.addestra(dati.immagini, dati.label, tasso=configurazione.tasso,
                                      fili=fili)
            conteggi.append(conteggio.corrette)
            if conteggio.perfetta:  # as fase_di_addestramento: a perfect epoch ends the phase
                break
        valutazione = rete.valuta(dati.immagini_prova, dati.label_prova, fili=fili)
        byte = rete.byte()
    except (ValueError, OSError, MemoryError, RuntimeError) as errore:
        return Riga(configurazione, secondi=time.perf_counter() - inizio, host=host, fili=fili,
                    errore=f"{type(errore).__name__}: {errore}")
    return Riga(configurazione, accuratezza=valutazione.accuratezza,
                corrette_prova=valutazione.corrette, totale_prova=valutazione.totale,
                conteggi=tuple(conteggi), sha256=hashlib.sha256(byte).hexdigest(),
                secondi=time.perf_counter() - inizio, host=host, fili=fili,
                pesi=byte if con_pesi else None)
