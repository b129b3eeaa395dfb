"""classificatore.esplora: many trainings at once, a grid of seeds, rates, shapes and epochs, on
this machine's threads or on a Dask cluster, with the same bits wherever each ran.

    from classificatore.esplora import esplora
    righe = esplora((immagini[:8000], label[:8000]), (immagini[8000:], label[8000:]),
                    semi=[1, 2, 3], tassi=[0.1, 0.3], larghezze=[[128, 10], [256, 64, 10]],
                    epoche=[10])                                  # threads on this machine
    righe = esplora(..., scheduler="tcp://127.0.0.1:8786")        # a running Dask cluster

Each Riga holds its settings, the held-out accuracy, each epoch's right answers, the SHA-256 of
its weight file, its seconds and the host it ran on (or the error that stopped it). Nothing of
Dask is imported unless a scheduler is given. The command is `python -m classificatore.esplora`.
"""

from .addestramento import Dati, Riga
from .esplorazione import esplora, migliore, processori
from .griglia import Configurazione, griglia

__all__ = ["Configurazione", "Dati", "Riga", "esplora", "griglia", "migliore", "processori"]
