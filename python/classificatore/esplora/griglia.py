"""The grid of a sweep: every combination of seed, rate, shape and epochs, checked before anything
is trained, and the cost that orders the trainings (the largest first)."""

import math
from dataclasses import dataclass
from itertools import product


@dataclass(frozen=True)
class Configurazione:
    """One training of a sweep: the seed of the weights, the learning rate, the perceptrons of
    each layer (the last is the class count) and the most epochs (fewer when one is perfect)."""

    seme: int
    tasso: float
    larghezze: tuple[int, ...]
    epoche: int

    @property
    def forma(self):
        """The layer widths as the command line writes them: 128,10."""
        return ",".join(str(l) for l in self.larghezze)


def griglia(semi, tassi, larghezze, epoche):
    """Every combination: shapes outermost, then rates, epochs, and seeds innermost, so that the
    seeds of one setting stand side by side. ValueError naming the list when a value is not valid
    or a list is empty: nothing is trained then."""
    semi = [_intero("semi", s, 0, 2**32 - 1) for s in _lista("semi", semi)]
    tassi = [_tasso(t) for t in _lista("tassi", tassi)]
    forme = [_forma(f) for f in _lista("larghezze", larghezze)]
    epoche = [_intero("epoche", e, 1, None) for e in _lista("epoche", epoche)]
    return [Configurazione(seme, tasso, forma, epoca)
            for forma, tasso, epoca, seme in product(forme, tassi, epoche, semi)]


def costo(configurazione, ingressi):
    """What a training costs, in proportion: its weights times its epochs (every training of a
    sweep reads the same samples)."""
    pesi, prima = 0, ingressi
    for larghezza in configurazione.larghezze:
        pesi += (prima + 1) * larghezza
        prima = larghezza
    return pesi * configurazione.epoche


def _lista(nome, valori):
    valori = list(valori)
    if not valori:
        raise ValueError(f"{nome}: nessun valore, la griglia è vuota")
    return valori


def _intero(nome, valore, minimo, massimo):
    if isinstance(valore, bool) or not isinstance(valore, int):
        raise ValueError(f"{nome}: {valore!r} non è un intero")
    if valore < minimo or (massimo is not None and valore > massimo):
        intervallo = f"da {minimo} a {massimo}" if massimo is not None else f"almeno {minimo}"
        raise ValueError(f"{nome}: {valore} fuori dai limiti ({intervallo})")
    return valore


def _tasso(valore):
    if isinstance(valore, bool) or not isinstance(valore, (int, float)):
        raise ValueError(f"tassi: {valore!r} non è un numero")
    if not math.isfinite(valore) or valore <= 0:
        raise ValueError(f"tassi: {valore} non è un tasso (serve un numero finito maggiore di 0)")
    return float(valore)


def _forma(valori):
    return tuple(_intero("larghezze", l, 1, None) for l in _lista("larghezze", valori))
