"""What a sweep writes: the table on standard output, the CSV (a row as soon as its training
finishes, flushed, so an interrupted sweep keeps what it did) and the plot."""

import csv
import errno
import os

COLONNE = ["larghezze", "tasso", "epoche", "seme", "accuratezza", "corrette_prova",
           "totale_prova", "conteggi", "sha256", "secondi", "host", "versione", "fili", "errore"]


def valori(riga):
    """The row's fields as the CSV writes them: the rate as Python prints it (the shortest text
    that reads back to the same float64), each epoch's right answers separated by blanks."""
    c = riga.configurazione
    return {
        "larghezze": c.forma, "tasso": repr(c.tasso), "epoche": c.epoche, "seme": c.seme,
        "accuratezza": "" if riga.accuratezza is None else repr(riga.accuratezza),
        "corrette_prova": "" if riga.corrette_prova is None else riga.corrette_prova,
        "totale_prova": "" if riga.totale_prova is None else riga.totale_prova,
        "conteggi": " ".join(str(n) for n in riga.conteggi), "sha256": riga.sha256 or "",
        "secondi": f"{riga.secondi:.3f}", "host": riga.host, "versione": riga.versione,
        "fili": "" if riga.fili is None else riga.fili, "errore": riga.errore or "",
    }


class ErroreUscita(Exception):
    """The CSV or standard output can't be written, in one line."""


def scrivi_riga(testo, flusso):
    """Writes a line on a stream, flushed; ErroreUscita when it can't (a full disk, a closed
    stream, its reader gone)."""
    try:
        if flusso is None:  # Python starts with no sys.stdout when descriptor 1 is closed
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        print(testo, file=flusso, flush=True)
    except OSError as errore:
        raise ErroreUscita("Errore nella scrittura dello standard output: "
                           f"{errore.strerror or errore}") from None


class FileCsv:
    """The CSV of a sweep, its header written on opening, each row flushed as it comes;
    ErroreUscita when the file can't be opened or written."""

    def __init__(self, percorso):
        self._percorso = percorso
        try:
            self._file = open(percorso, "w", newline="", encoding="utf-8")
        except OSError as errore:
            raise ErroreUscita(f"Errore nell'apertura del file {percorso}: "
                            f"{errore.strerror or errore}") from None
        self._scrittore = csv.DictWriter(self._file, fieldnames=COLONNE)
        self._scrivi(self._scrittore.writeheader)

    def scrivi(self, riga):
        self._scrivi(lambda: self._scrittore.writerow(valori(riga)))

    def _scrivi(self, scrittura):
        try:
            scrittura()
            self._file.flush()
        except OSError as errore:
            raise ErroreUscita(f"Errore nella scrittura del file {self._percorso}: "
                            f"{errore.strerror or errore}") from None

    def chiudi(self):
        try:
            self._file.close()
        except OSError:  # what it couldn't write was reported already
            pass


class Tabella:
    """The table of a sweep on a stream: a line a row as it comes, the header before the first
    (so that a sweep that never starts prints only its error)."""

    def __init__(self, configurazioni, flusso):
        self._forma = max([len("larghezze")] + [len(c.forma) for c in configurazioni])
        self._flusso = flusso
        self._intestata = False

    def _intestazione(self):
        self._scrivi(f"{'larghezze':<{self._forma}}  {'tasso':>8}  {'epoche':>6}  "
                     f"{'seme':>10}  {'prova':>7}  {'ultima epoca':>14}  {'sha256':<16}  "
                     f"{'secondi':>8}  host")

    def scrivi(self, riga):
        if not self._intestata:
            self._intestazione()
            self._intestata = True
        c = riga.configurazione
        inizio = f"{c.forma:<{self._forma}}  {c.tasso:>8g}  {c.epoche:>6}  {c.seme:>10}  "
        if riga.errore is not None:
            self._scrivi(f"{inizio}errore: {riga.errore}")
            return
        epoca = f"{riga.conteggi[-1]} ({len(riga.conteggi)}ª)" if riga.conteggi else "-"
        self._scrivi(f"{inizio}{100 * riga.accuratezza:>6.2f}%  {epoca:>14}  "
                     f"{riga.sha256[:16]}  {riga.secondi:>8.2f}  {riga.host}")

    def _scrivi(self, testo):
        scrivi_riga(testo, self._flusso)


def disegna(righe, percorso):
    """The held-out accuracy of every setting (shape and rate, and epochs when they vary), the
    seeds as points and their mean as a bar, into `percorso` (PNG, SVG, PDF by its suffix)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    riuscite = [riga for riga in righe if riga is not None and riga.errore is None]
    piu_epoche = len({riga.configurazione.epoche for riga in riuscite}) > 1
    impostazioni = {}
    for riga in riuscite:
        c = riga.configurazione
        nome = f"{c.forma}\ntasso {c.tasso:g}" + (f"\n{c.epoche} epoche" if piu_epoche else "")
        impostazioni.setdefault(nome, []).append(100 * riga.accuratezza)
    figura, assi = plt.subplots(figsize=(max(4.0, 1.2 * len(impostazioni) + 1.5), 4))
    for x, (nome, accuratezze) in enumerate(impostazioni.items()):
        assi.plot([x] * len(accuratezze), accuratezze, "o", color="C0", alpha=0.7)
        media = sum(accuratezze) / len(accuratezze)
        assi.plot([x - 0.25, x + 0.25], [media, media], "-", color="C1")
    assi.set_xticks(range(len(impostazioni)), list(impostazioni), fontsize=8)
    assi.set_ylabel("accuratezza sulla prova (%)")
    assi.set_title("un punto per seme, la linea è la media")
    assi.grid(axis="y", alpha=0.3)
    figura.tight_layout()
    figura.savefig(percorso)
    plt.close(figura)
