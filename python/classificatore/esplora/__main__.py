"""python -m classificatore.esplora: a sweep from the command line.

    python -m classificatore.esplora --semi 1,2,3 --tassi 0.1,0.3 --larghezze 128,10 \\
        --larghezze 256,64,10 --epoche 10 --csv esplora.csv --grafico esplora.png

Status 0 when every training succeeded, 1 when one failed or something kept the sweep from
running (data that can't be read, a cluster that can't be used), 2 for options that are not
valid (nothing trained), 130 after Ctrl-C (the rows finished are in the CSV). Every failure is
one line on standard error, `esplora: ...`."""

import argparse
import os
import sys

import classificatore

from .addestramento import Riga
from .dati import ErroreDati, dividi, leggi, trova_coppia
from .esplorazione import esplora, migliore
from .griglia import griglia
from .grappolo import ErroreGrappolo  # Dask itself is imported only for --scheduler
from .uscite import ErroreUscita, FileCsv, Tabella, disegna, scrivi_riga


class Sbagliato(Exception):
    """An option that is not valid: status 2, nothing trained."""


class Analizzatore(argparse.ArgumentParser):
    """argparse, its refusals as Sbagliato in the program's words."""

    def error(self, message):
        for inglese, italiano in (("unrecognized arguments:", "opzioni sconosciute:"),
                                  ("expected one argument", "manca il valore"),
                                  ("argument ", "")):
            message = message.replace(inglese, italiano)
        raise Sbagliato(message)


def _interi(testo):
    return [_numero(parte, int, "un intero") for parte in _parti(testo)]


def _reali(testo):
    return [_numero(parte, float, "un numero") for parte in _parti(testo)]


def _parti(testo):
    return [parte.strip() for parte in testo.split(",")] if testo.strip() else []


def _numero(testo, tipo, cosa):
    try:
        return tipo(testo)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{testo!r} non è {cosa}") from None


def _positivo(testo):
    valore = _numero(testo, int, "un intero")
    if valore < 0:
        raise argparse.ArgumentTypeError(f"{valore} è negativo")
    return valore


def analizzatore():
    a = Analizzatore(prog="python -m classificatore.esplora",
                     description="Addestra una griglia di reti (semi, tassi, forme, epoche) e "
                                 "le giudica su una parte dei dati che non addestra.")
    g = a.add_argument_group("la griglia")
    g.add_argument("--semi", type=_interi, metavar="S,...", default=[1],
                   help="semi dei pesi (1,2,3; 1)")
    g.add_argument("--tassi", type=_reali, metavar="T,...", default=[classificatore.LRE],
                   help="tassi di apprendimento (0.1,0.3; 0.1)")
    g.add_argument("--larghezze", type=_interi, action="append", metavar="L,...",
                   help="percettroni di ogni layer, l'ultimo le classi (256,64,10); ripetibile; "
                        "la rete del programma se manca")
    g.add_argument("--epoche", type=_interi, metavar="E,...", default=[10],
                   help="epoche al più, meno se una è perfetta (10)")
    d = a.add_argument_group("i dati")
    d.add_argument("--dati", default="mnist", metavar="CARTELLA",
                   help="cartella di MNIST (train-images-idx3-ubyte, ... o t10k-; mnist)")
    d.add_argument("--immagini", metavar="FILE",
                   help="file IDX delle immagini (con --label, invece di --dati)")
    d.add_argument("--label", metavar="FILE", help="file IDX delle label")
    d.add_argument("--addestramento", type=_positivo, metavar="N", default=8000,
                   help="addestra sui primi N campioni (8000)")
    d.add_argument("--prova", type=_positivo, metavar="M", default=2000,
                   help="giudica sugli ultimi M campioni (2000)")
    e = a.add_argument_group("dove")
    e.add_argument("--lavoratori", type=_positivo, metavar="N",
                   help="addestramenti insieme su questa macchina (i suoi processori)")
    e.add_argument("--fili", type=_positivo, metavar="N",
                   help="fili di ogni addestramento (i processori divisi fra i lavoratori; "
                        "1 su Dask)")
    e.add_argument("--scheduler", metavar="tcp://HOST:PORTA",
                   help="un cluster Dask già avviato")
    u = a.add_argument_group("le uscite")
    u.add_argument("--csv", metavar="FILE",
                   help="una riga per addestramento, scritta appena finisce")
    u.add_argument("--grafico", metavar="FILE",
                   help="accuratezza sulla prova per forma e tasso (PNG, SVG, ...)")
    u.add_argument("--migliore", metavar="FILE",
                   help="il file dei pesi della rete migliore")
    return a


def argomenti(argv):
    """The options and the grid, or Sbagliato."""
    opzioni = analizzatore().parse_args(argv)
    if (opzioni.immagini is None) != (opzioni.label is None):
        raise Sbagliato("--immagini e --label vanno date insieme")
    if opzioni.scheduler is not None and opzioni.lavoratori is not None:
        raise Sbagliato("--lavoratori vale su questa macchina, non con --scheduler (i "
                        "lavoratori sono quelli del cluster)")
    for nome in ("lavoratori", "fili"):
        if getattr(opzioni, nome) == 0:
            raise Sbagliato(f"--{nome}: serve almeno 1")
    if opzioni.addestramento == 0 or opzioni.prova == 0:
        raise Sbagliato("--addestramento e --prova: serve almeno un campione ciascuno")
    larghezze = opzioni.larghezze or [classificatore.larghezze_del_programma()]
    try:
        configurazioni = griglia(opzioni.semi, opzioni.tassi, larghezze, opzioni.epoche)
    except ValueError as errore:
        raise Sbagliato(f"--{errore}") from None
    return opzioni, larghezze, configurazioni


def _scrivi_errore(messaggio):
    print(f"esplora: {messaggio}", file=sys.stderr, flush=True)


def main(argv=None):
    try:
        opzioni, larghezze, configurazioni = argomenti(argv)
    except Sbagliato as errore:
        _scrivi_errore(errore)
        return 2
    try:
        coppia = ((opzioni.immagini, opzioni.label) if opzioni.immagini is not None
                  else trova_coppia(opzioni.dati))
        immagini, label = leggi(*coppia)
    except ErroreDati as errore:
        _scrivi_errore(errore)
        return 1
    try:
        addestramento, prova = dividi(immagini, label, opzioni.addestramento, opzioni.prova)
    except ValueError as errore:
        _scrivi_errore(errore)
        return 2

    tabella = Tabella(configurazioni, sys.stdout)
    uscite = [tabella.scrivi]
    file_csv = None
    finite = 0

    def alla_riga(riga):
        nonlocal finite
        finite += 1
        for uscita in uscite:
            uscita(riga)

    try:
        if opzioni.csv is not None:
            file_csv = FileCsv(opzioni.csv)
            uscite.append(file_csv.scrivi)
        righe = esplora(addestramento, prova, semi=opzioni.semi, tassi=opzioni.tassi,
                        larghezze=larghezze, epoche=opzioni.epoche,
                        lavoratori=opzioni.lavoratori, fili=opzioni.fili,
                        scheduler=opzioni.scheduler, pesi=opzioni.migliore is not None,
                        alla_riga=alla_riga)
    except KeyboardInterrupt:
        dove = f", scritti in {opzioni.csv}" if file_csv is not None else ""
        _scrivi_errore(f"interrotto: {finite} addestramenti finiti su {len(configurazioni)}{dove}")
        return 130
    except ErroreUscita as errore:
        _scrivi_errore(errore)
        _lascia_lo_standard_output()
        return 1
    except ErroreGrappolo as errore:
        _scrivi_errore(errore)
        return 1
    finally:
        if file_csv is not None:
            file_csv.chiudi()

    stato = 0 if all(riga.errore is None for riga in righe) else 1
    falliti = sum(riga.errore is not None for riga in righe)
    if falliti:
        _scrivi_errore(f"{falliti} addestramenti su {len(righe)} non riusciti")
    try:
        if opzioni.grafico is not None:
            disegna(righe, opzioni.grafico)
        if opzioni.migliore is not None:
            stato = max(stato, _salva_migliore(righe, opzioni.migliore))
    except ErroreUscita as errore:
        _scrivi_errore(errore)
        _lascia_lo_standard_output()
        return 1
    except OSError as errore:  # the library's note says what failed; matplotlib's has none
        cosa = " ".join(getattr(errore, "__notes__", [])) or "Errore nella scrittura del file"
        _scrivi_errore(f"{cosa} {errore.filename}: {errore.strerror or errore}")
        return 1
    return stato


def _salva_migliore(righe, percorso):
    riga: Riga | None = migliore(righe)
    if riga is None:
        _scrivi_errore(f"nessun addestramento riuscito: {percorso} non scritto")
        return 1
    classificatore.Rete.dai_byte(riga.pesi).salva(percorso)
    c = riga.configurazione
    scrivi_riga(f"migliore: {c.forma} tasso {c.tasso:g} seme {c.seme}, "
                f"{100 * riga.accuratezza:.2f}% sulla prova, in {percorso}", sys.stdout)
    return 0


def _lascia_lo_standard_output():
    """What stays in standard output's buffer would be flushed again at exit, and fail again
    with a traceback: it goes to /dev/null instead."""
    if sys.stdout is not None:
        nulla = os.open(os.devnull, os.O_WRONLY)
        os.dup2(nulla, sys.stdout.fileno())
        os.close(nulla)


if __name__ == "__main__":
    sys.exit(main())
