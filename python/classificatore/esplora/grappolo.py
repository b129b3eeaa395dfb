"""A sweep on a running Dask cluster. Imported only when a scheduler is asked for: nothing of
Dask is loaded otherwise.

The data go to every worker once, under a key of this sweep's own (Dask's content hash would
share keys between two scatters of the same data, and freeing one would cancel the other); the
trainings are submitted with the largest first, each a task of its own key; the rows come back
as they finish. Dask runs as many tasks at once on a worker as it has threads, so each training
is capped at one thread unless asked for more. Every worker's module must be this one's version,
checked before anything is submitted and again on every row (a worker that joins later)."""

import uuid

import classificatore

from .addestramento import Riga, addestra_configurazione


class ErroreGrappolo(Exception):
    """What keeps a sweep from the cluster, in one line."""


def _distributed():
    try:
        import distributed
    except ImportError as errore:
        raise ErroreGrappolo(
            f"--scheduler ha bisogno di Dask, che qui manca ({errore}): "
            "apt-get install python3-distributed (o pip install distributed)") from None
    return distributed


def versione_del_lavoratore():
    """Run on each worker: the version of its module."""
    return classificatore.__version__


def addestra_su_lavoratore(configurazione, dati, fili, con_pesi):
    """The task of one training on a worker."""
    return addestra_configurazione(configurazione, dati, fili, con_pesi)


def cliente(distributed, scheduler, attesa):
    """The Client of `scheduler` (an address, or a Client that is used as it is) and whether it
    is ours to close."""
    if isinstance(scheduler, distributed.Client):
        return scheduler, False
    try:
        return distributed.Client(scheduler, timeout=attesa, set_as_default=False), True
    except (OSError, TimeoutError, ValueError) as errore:
        raise ErroreGrappolo(f"lo scheduler {scheduler} non risponde entro {attesa:g} s "
                             f"({errore or type(errore).__name__})") from None


def verifica_lavoratori(client, attesa):
    """Every worker has this module's version; ErroreGrappolo naming the first that doesn't, or
    when no worker joins within `attesa` seconds."""
    try:
        client.wait_for_workers(1, timeout=attesa)
    except TimeoutError:
        raise ErroreGrappolo(f"nessun lavoratore nello scheduler {client.scheduler.address} "
                             f"dopo {attesa:g} s") from None
    qui = classificatore.__version__
    for lavoratore, versione in sorted(client.run(versione_del_lavoratore,
                                                  on_error="return").items()):
        if isinstance(versione, BaseException):
            if _manca_il_modulo(versione):
                raise ErroreGrappolo(
                    f"il lavoratore {lavoratore} non ha il modulo classificatore "
                    f"({_descrivi(versione)}): avvia i lavoratori con il python "
                    "che ha il modulo (scripts/cluster, o VENV/bin/python -m "
                    "distributed.cli.dask_worker)")
            raise ErroreGrappolo(f"il lavoratore {lavoratore} non risponde "
                                 f"({_descrivi(versione)})")
        if versione != qui:
            raise ErroreGrappolo(f"il lavoratore {lavoratore} ha classificatore {versione}, qui "
                                 f"{qui}: servono le stesse versioni")


def _descrivi(errore):
    """An exception in one line: Dask hands back what a worker couldn't unpickle as a plain
    Exception holding the original's repr, which names its type already."""
    testo = " ".join(str(errore).split())
    return testo if type(errore) is Exception else f"{type(errore).__name__}: {testo}"


def _manca_il_modulo(errore):
    while errore is not None:
        if isinstance(errore, ImportError) or "classificatore" in str(errore):
            return True
        errore = errore.__cause__ or errore.__context__
    return False


def su_grappolo(lavori, dati, scheduler, fili, con_pesi, attesa):
    """Yields (index, Riga) as the trainings of `lavori` (largest first) finish on the cluster of
    `scheduler`. Leaving early (Ctrl-C, an exception, the generator closed) cancels the sweep's
    tasks on the cluster; a task that fails there is a row with its error."""
    distributed = _distributed()
    client, nostro = cliente(distributed, scheduler, attesa)
    futuri = {}
    try:
        verifica_lavoratori(client, attesa)
        sweep = f"classificatore-esplora-{uuid.uuid4().hex}"
        chiave = f"{sweep}-dati"
        sparsi = client.scatter({chiave: dati}, broadcast=True, hash=False)[chiave]
        futuri[sparsi] = None
        for ordine, (indice, configurazione) in enumerate(lavori):
            futuro = client.submit(addestra_su_lavoratore, configurazione, sparsi, fili or 1,
                                   con_pesi, key=f"{sweep}-{indice}", pure=False,
                                   priority=len(lavori) - ordine)
            futuri[futuro] = (indice, configurazione)
        compiti = [futuro for futuro, lavoro in futuri.items() if lavoro is not None]
        for futuro in distributed.as_completed(compiti, loop=client.loop):
            indice, configurazione = futuri[futuro]
            yield indice, _riga(futuro, configurazione)
            futuro.release()
    except OSError as errore:  # the connection to the scheduler lost mid-sweep
        raise ErroreGrappolo(f"lo scheduler {client.scheduler.address} non risponde più "
                             f"({type(errore).__name__}: {errore})") from None
    finally:
        if futuri:
            try:
                client.cancel(list(futuri), force=True)
            except Exception:  # a cluster already gone has nothing left to cancel
                pass
        if nostro:
            client.close()


def _riga(futuro, configurazione):
    qui = classificatore.__version__
    try:
        riga = futuro.result()
    except Exception as errore:  # the task failed on the cluster: its worker died too often, ...
        return Riga(configurazione, errore=f"{type(errore).__name__}: {errore}")
    if riga.versione != qui:
        return Riga(configurazione, host=riga.host, versione=riga.versione,
                    errore=f"rifiutato: da un lavoratore con classificatore {riga.versione}, "
                           f"qui {qui}")
    return riga
