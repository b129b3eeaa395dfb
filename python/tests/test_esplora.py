"""classificatore.esplora: the same rows (settings, results, SHA-256) in sequence, on threads, on a
LocalCluster and on a scheduler with workers started as processes, one of them killed mid-sweep;
failing configurations as error rows; the command's CSV, plot and best network; its one-line
errors; Ctrl-C. Every process started here is killed however the test ends, and every listener
is on 127.0.0.1."""

import csv
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import classificatore
from classificatore.esplora import Configurazione, esplora, griglia, migliore, processori

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")

PYTHON = sys.executable
# (16, 5) can't read MNIST's labels 5 to 9: the library refuses it, and its rows are errors.
GRIGLIA = dict(semi=[1, 2], tassi=[0.1, 0.5], larghezze=[[16, 10], [8, 10], [16, 5]],
               epoche=[2])
# Long enough (a few tenths of a second a training) for a worker to die while others train.
GRIGLIA_LUNGA = dict(semi=[1, 2], tassi=[0.1, 0.3], larghezze=[[64, 10], [32, 10]], epoche=[4])


@pytest.fixture(scope="module")
def parti(mnist):
    immagini, label = mnist
    return (immagini[:600], label[:600]), (immagini[-200:], label[-200:])


@pytest.fixture(scope="module")
def parti_lunghe(mnist):
    immagini, label = mnist
    return (immagini[:4000], label[:4000]), (immagini[-500:], label[-500:])


@pytest.fixture(scope="module")
def in_sequenza(parti):
    return esplora(*parti, **GRIGLIA, lavoratori=1)


def risultati(righe):
    return [riga.risultati() for riga in righe]


@pytest.fixture
def processi():
    """Starts commands in sessions of their own; at the end kills each session, whatever
    happened."""
    avviati = []

    def avvia(argv, **opzioni):
        processo = subprocess.Popen(argv, start_new_session=True, stdin=subprocess.DEVNULL,
                                    **opzioni)
        avviati.append(processo)
        return processo

    try:
        yield avvia
    finally:
        for processo in avviati:
            try:
                os.killpg(processo.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            processo.wait()


def ascolti(processi):
    """The addresses every process given (psutil.Process) listens on."""
    return {connessione.laddr.ip
            for processo in processi
            for connessione in processo.connections(kind="inet")
            if connessione.status == psutil.CONN_LISTEN}


def attendi(condizione, secondi, cosa):
    fine = time.monotonic() + secondi
    while not condizione():
        assert time.monotonic() < fine, f"{cosa}: non in {secondi} s"
        time.sleep(0.05)


LAVORATORE = (PYTHON, "-m", "distributed.cli.dask_worker")


def avvia_grappolo(avvia, cartella, lavoratori, lavoratore=LAVORATORE):
    """A scheduler and `lavoratori` workers (the command `lavoratore`) without nanny (so SIGKILL
    ends the worker itself), every listener on 127.0.0.1 at a free port, the dashboards' too
    (--no-dashboard still opens one on every interface); the scheduler's address, its process
    and the workers'."""
    file_scheduler = cartella / "scheduler.json"
    scheduler = avvia([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                       "--port", "0", "--dashboard-address", "127.0.0.1:0",
                       "--scheduler-file", str(file_scheduler)],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    attendi(lambda: file_scheduler.is_file() and file_scheduler.stat().st_size > 0, 20,
            "il file dello scheduler")
    indirizzo = json.loads(file_scheduler.read_text())["address"]
    lavoratori = [avvia([*lavoratore, indirizzo, "--host", "127.0.0.1", "--dashboard-address",
                         "127.0.0.1:0", "--nthreads", "1", "--no-nanny"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                  for _ in range(lavoratori)]
    return indirizzo, scheduler, lavoratori


def test_la_griglia_e_le_sue_righe_in_sequenza(parti, in_sequenza):
    # Seeds innermost, shapes outermost; each successful row is the network the module trains
    # by itself (fase_di_addestramento) from the same seed; the refused shape an error row.
    assert [riga.configurazione for riga in in_sequenza] == griglia(**GRIGLIA)
    assert in_sequenza[0].configurazione == Configurazione(1, 0.1, (16, 10), 2)
    assert in_sequenza[1].configurazione == Configurazione(2, 0.1, (16, 10), 2)
    (immagini, label), (immagini_prova, label_prova) = parti
    for riga in in_sequenza:
        c = riga.configurazione
        rete = classificatore.Rete(784, list(c.larghezze), seme=c.seme)
        if c.larghezze[-1] == 5:
            assert riga.errore.startswith("ValueError: label: ") and riga.sha256 is None
            continue
        conteggi = rete.fase_di_addestramento(immagini, label, c.epoche, tasso=c.tasso)
        valutazione = rete.valuta(immagini_prova, label_prova)
        assert riga.errore is None
        assert riga.conteggi == tuple(conteggio.corrette for conteggio in conteggi)
        assert (riga.accuratezza, riga.corrette_prova, riga.totale_prova) == (
            valutazione.accuratezza, valutazione.corrette, 200)
        assert riga.sha256 == hashlib.sha256(rete.byte()).hexdigest()
        assert riga.host == socket.gethostname() and riga.versione == classificatore.__version__
        assert riga.fili == processori()  # a training alone has every CPU
    assert len({riga.sha256 for riga in in_sequenza if riga.errore is None}) == 8


@pytest.mark.parametrize("lavoratori, fili", [(None, None), (3, 1), (2, 2), (2, None)])
def test_sui_fili_le_stesse_righe(parti, in_sequenza, lavoratori, fili):
    # Each training capped at its share of the CPUs, or at what it was given.
    cpu = processori()
    attesi = fili or max(1, cpu // (lavoratori or min(cpu, 12)))
    viste = []
    righe = esplora(*parti, **GRIGLIA, lavoratori=lavoratori, fili=fili, alla_riga=viste.append)
    assert risultati(righe) == risultati(in_sequenza)
    assert {riga.fili for riga in righe} == {attesi}
    assert sorted(risultati(viste), key=str) == sorted(risultati(in_sequenza), key=str)


def test_la_migliore_tiene_i_suoi_pesi(parti, in_sequenza):
    righe = esplora(*parti, **GRIGLIA, lavoratori=2, pesi=True)
    prima = migliore(righe)
    assert prima.accuratezza == max(r.accuratezza for r in in_sequenza if r.errore is None)
    assert [r for r in righe if r.pesi is not None] == [prima]
    assert hashlib.sha256(prima.pesi).hexdigest() == prima.sha256


def test_ctrl_c_ferma_i_fili_e_non_ne_lascia(parti_lunghe):
    prima = set(threading.enumerate())

    def interrompi(riga):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        esplora(*parti_lunghe, **GRIGLIA_LUNGA, lavoratori=2, alla_riga=interrompi)
    assert set(threading.enumerate()) <= prima


@pytest.mark.parametrize("valori, messaggio", [
    (dict(semi=[]), "semi: nessun valore, la griglia è vuota"),
    (dict(larghezze=[]), "larghezze: nessun valore, la griglia è vuota"),
    (dict(larghezze=[[16, 0]]), "larghezze: 0 fuori dai limiti (almeno 1)"),
    (dict(tassi=[float("nan")]), "tassi: nan non è un tasso"),
    (dict(semi=[2**32]), "semi: 4294967296 fuori dai limiti (da 0 a 4294967295)"),
    (dict(epoche=[0]), "epoche: 0 fuori dai limiti (almeno 1)"),
    (dict(lavoratori=0), "lavoratori: 0 non è un numero di fili"),
])
def test_valori_rifiutati_prima_di_addestrare(parti, valori, messaggio):
    with pytest.raises(ValueError) as errore:
        esplora(*parti, **{**GRIGLIA, **valori}, alla_riga=pytest.fail)
    assert str(errore.value).startswith(messaggio)


def test_local_cluster_di_due_processi(parti, in_sequenza):
    # The scheduler runs in this process, the workers in its children: whatever either starts
    # listening on (dashboards included: None would still open one on every interface) is on
    # 127.0.0.1.
    qui = psutil.Process()
    prima = {c.laddr for c in qui.connections(kind="inet") if c.status == psutil.CONN_LISTEN}
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0",
                                  silence_logs=50) as cluster:
        figli = qui.children(recursive=True)
        nuovi = {c.laddr.ip for c in qui.connections(kind="inet")
                 if c.status == psutil.CONN_LISTEN and c.laddr not in prima}
        assert len(figli) >= 2 and nuovi | ascolti(figli) == {"127.0.0.1"}
        with distributed.Client(cluster, set_as_default=False) as client:
            # Two sweeps of the same data at once: the short one, done first, releases its
            # copy of the data while the other's tasks still need theirs.
            with ThreadPoolExecutor(2) as due:
                lunga = due.submit(esplora, *parti, **GRIGLIA, scheduler=client)
                corta = due.submit(esplora, *parti, semi=[1], tassi=[0.1],
                                   larghezze=[[16, 10]], epoche=[2], scheduler=client)
                righe = lunga.result()
                assert risultati(corta.result()) == risultati(in_sequenza[:1])
            assert risultati(righe) == risultati(in_sequenza)
            assert {riga.fili for riga in righe} == {1}  # one thread of a worker a training
            # The sweep's data and tasks are released once it is done.
            attendi(lambda: client.run_on_scheduler(lambda dask_scheduler:
                                                    len(dask_scheduler.tasks)) == 0,
                    10, "i compiti rilasciati")


def test_lavoratore_ucciso_a_meta_le_stesse_righe(processi, tmp_path, parti_lunghe):
    indirizzo, scheduler, lavoratori = avvia_grappolo(processi, tmp_path, 2)
    attese = esplora(*parti_lunghe, **GRIGLIA_LUNGA, lavoratori=1)
    ucciso = []

    def uccidi_il_primo(riga):
        if not ucciso:
            lavoratori[0].send_signal(signal.SIGKILL)
            ucciso.append(lavoratori[0].wait(10))

    with distributed.Client(indirizzo, set_as_default=False, timeout=20) as client:
        client.wait_for_workers(2, timeout=20)
        assert ascolti([psutil.Process(p.pid) for p in [scheduler, *lavoratori]]) == {
            "127.0.0.1"}
        righe = esplora(*parti_lunghe, **GRIGLIA_LUNGA, scheduler=client,
                        alla_riga=uccidi_il_primo)
    assert ucciso == [-signal.SIGKILL]
    assert risultati(righe) == risultati(attese)
    assert all(riga.errore is None for riga in righe)


def test_scheduler_che_non_risponde(parti):
    with socket.socket() as presa:  # a free port no one listens on
        presa.bind(("127.0.0.1", 0))
        porta = presa.getsockname()[1]
    inizio = time.monotonic()
    with pytest.raises(Exception) as errore:
        esplora(*parti, **GRIGLIA, scheduler=f"tcp://127.0.0.1:{porta}", attesa=1)
    assert time.monotonic() - inizio < 10
    assert str(errore.value).startswith(f"lo scheduler tcp://127.0.0.1:{porta} non risponde "
                                        "entro 1 s")


# A worker's Python: Debian's own, as /usr/bin/dask-worker runs it, which doesn't see the module
# of a virtual environment; this one, with the module made to say another version.
SISTEMA = "/usr/bin/python3"
SENZA_MODULO = [SISTEMA, "-m", "distributed.cli.dask_worker"]
ALTRA_VERSIONE = [PYTHON, "-c", "import sys, classificatore; classificatore.__version__ = '0.0.1'; "
                  "from distributed.cli.dask_worker import main; sys.exit(main())"]


@pytest.mark.parametrize("lavoratore, messaggio", [
    (SENZA_MODULO, r"il lavoratore tcp://127\.0\.0\.1:\d+ non ha il modulo classificatore "
                r"\(ModuleNotFoundError.*No module named 'classificatore'.*\): avvia i lavoratori "
                r"con il python che ha il modulo"),
    (ALTRA_VERSIONE, r"il lavoratore tcp://127\.0\.0\.1:\d+ ha classificatore 0\.0\.1, qui "
                     + re.escape(classificatore.__version__) + ": servono le stesse versioni$"),
], ids=["senza il modulo", "altra versione"])
def test_lavoratore_rifiutato_prima_di_addestrare(processi, tmp_path, parti, lavoratore,
                                                  messaggio):
    if lavoratore == SENZA_MODULO:
        if subprocess.run([SISTEMA, "-c", "import distributed"], capture_output=True).returncode:
            pytest.skip(f"{SISTEMA} has no Dask")
        if not subprocess.run([SISTEMA, "-c", "import classificatore"],
                              capture_output=True).returncode:
            pytest.skip(f"{SISTEMA} sees the module")
    indirizzo, _, _ = avvia_grappolo(processi, tmp_path, 1, lavoratore)
    with pytest.raises(Exception) as errore:
        esplora(*parti, **GRIGLIA, scheduler=indirizzo, attesa=20, alla_riga=pytest.fail)
    assert re.match(messaggio, str(errore.value)), str(errore.value)


COMANDO = [PYTHON, "-c",
           # Python's own Ctrl-C, even where this test's process was started with SIGINT ignored.
           "import signal, sys; signal.signal(signal.SIGINT, signal.default_int_handler); "
           "from classificatore.esplora.__main__ import main; sys.exit(main(sys.argv[1:]))"]


def comando(*argomenti, cwd):
    return subprocess.run(COMANDO + list(argomenti), cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def test_il_comando_scrive_csv_grafico_e_migliore(tmp_path, in_sequenza):
    mnist = Path(__file__).resolve().parents[2] / "mnist"
    corsa = comando("--dati", str(mnist), "--addestramento", "600", "--prova", "200",
                    "--semi", "1,2", "--tassi", "0.1,0.5", "--larghezze", "16,10",
                    "--larghezze", "8,10", "--larghezze", "16,5", "--epoche", "2",
                    "--lavoratori", "2", "--csv", "righe.csv", "--grafico", "grafico.png",
                    "--migliore", "migliore.bin", cwd=tmp_path)
    # 4 failed trainings: status 1, one line saying so; the rest written.
    assert corsa.returncode == 1, corsa.stderr
    assert corsa.stderr == "esplora: 4 addestramenti su 12 non riusciti\n"
    with open(tmp_path / "righe.csv", newline="") as file:
        letti = {(r["larghezze"], float(r["tasso"]), int(r["seme"])): r
                 for r in csv.DictReader(file)}
    assert len(letti) == 12
    for riga in in_sequenza:
        c = riga.configurazione
        letto = letti[(c.forma, c.tasso, c.seme)]
        assert letto["sha256"] == (riga.sha256 or "")
        assert letto["conteggi"] == " ".join(map(str, riga.conteggi))
        assert letto["errore"] == (riga.errore or "")
        if riga.errore is None:
            assert float(letto["accuratezza"]) == riga.accuratezza
    assert (tmp_path / "grafico.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    prima = migliore(in_sequenza)
    assert hashlib.sha256((tmp_path / "migliore.bin").read_bytes()).hexdigest() == prima.sha256
    assert corsa.stdout.count("\n") == 1 + 12 + 1 and "migliore: " in corsa.stdout


@pytest.mark.parametrize("argomenti, stato, messaggio", [
    (["--semi", ""], 2, "esplora: --semi: nessun valore, la griglia è vuota"),
    (["--tassi", "0.1,x"], 2, "esplora: --tassi: 'x' non è un numero"),
    (["--semi"], 2, "esplora: --semi: manca il valore"),
    (["--sconosciuta"], 2, "esplora: opzioni sconosciute: --sconosciuta"),
    (["--tassi", "-1"], 2, "esplora: --tassi: -1.0 non è un tasso"),
    (["--larghezze", "16,0"], 2, "esplora: --larghezze: 0 fuori dai limiti (almeno 1)"),
    (["--lavoratori", "0"], 2, "esplora: --lavoratori: serve almeno 1"),
    (["--immagini", "x"], 2, "esplora: --immagini e --label vanno date insieme"),
    (["--addestramento", "9000", "--prova", "2000"], 2,
     "esplora: --addestramento 9000 e --prova 2000 sono più dei 10000 campioni"),
    (["--lavoratori", "2", "--scheduler", "tcp://127.0.0.1:1"], 2,
     "esplora: --lavoratori vale su questa macchina, non con --scheduler"),
    (["--csv", "non-c-e/righe.csv"], 1,
     "esplora: Errore nell'apertura del file non-c-e/righe.csv: No such file or directory"),
    (["--dati", "non-c-e"], 1,
     "esplora: Errore nell'apertura della cartella non-c-e: No such file or directory"),
    (["--immagini", "non-c-e", "--label", "nemmeno"], 1,
     "esplora: Errore nell'apertura del file non-c-e: No such file or directory"),
])
def test_il_comando_dice_cosa_non_va_in_una_riga(tmp_path, argomenti, stato, messaggio):
    mnist = Path(__file__).resolve().parents[2] / "mnist"
    corsa = comando("--dati", str(mnist), "--csv", "righe.csv", *argomenti, cwd=tmp_path)
    assert (corsa.returncode, corsa.stdout) == (stato, "")
    assert corsa.stderr.startswith(messaggio) and corsa.stderr.count("\n") == 1, corsa.stderr
    assert not (tmp_path / "righe.csv").exists()


@pytest.mark.parametrize("uscita, ragione", [
    ("/dev/full", "No space left on device"),
    (None, "Bad file descriptor"),  # closed
])
def test_uno_standard_output_che_non_si_scrive(tmp_path, uscita, ragione):
    # One line, status 1, no traceback when the buffer is flushed again at exit.
    mnist = Path(__file__).resolve().parents[2] / "mnist"
    argomenti = COMANDO + ["--dati", str(mnist), "--addestramento", "100", "--prova", "50",
                           "--larghezze", "8,10", "--epoche", "1"]
    with open(uscita or os.devnull, "w") as file:
        opzioni = dict(stdout=file) if uscita else dict(preexec_fn=lambda: os.close(1))
        corsa = subprocess.run(argomenti, cwd=tmp_path, stderr=subprocess.PIPE, text=True,
                               timeout=60, **opzioni)
    assert (corsa.returncode, corsa.stderr) == (
        1, f"esplora: Errore nella scrittura dello standard output: {ragione}\n")


def test_dask_solo_se_chiesto(tmp_path):
    # A `distributed` that can't be imported: the sweep on threads never notices, the one on a
    # scheduler says how to get Dask.
    finto = tmp_path / "finto" / "distributed"
    finto.mkdir(parents=True)
    (finto / "__init__.py").write_text("raise ImportError('Dask non installato')\n")
    ambiente = dict(os.environ, PYTHONPATH=os.pathsep.join(
        filter(None, [str(finto.parent), os.environ.get("PYTHONPATH")])))
    mnist = Path(__file__).resolve().parents[2] / "mnist"
    argomenti = COMANDO + ["--dati", str(mnist), "--addestramento", "100", "--prova", "50",
                           "--larghezze", "8,10", "--epoche", "1"]
    sui_fili = subprocess.run(argomenti, capture_output=True, text=True, env=ambiente,
                              timeout=60)
    assert (sui_fili.returncode, sui_fili.stderr) == (0, "")
    sul_cluster = subprocess.run(argomenti + ["--scheduler", "tcp://127.0.0.1:1"],
                                 capture_output=True, text=True, env=ambiente, timeout=60)
    assert (sul_cluster.returncode, sul_cluster.stdout) == (1, "")
    assert sul_cluster.stderr == (
        "esplora: --scheduler ha bisogno di Dask, che qui manca (Dask non installato): "
        "apt-get install python3-distributed (o pip install distributed)\n")


def test_ctrl_c_cancella_i_compiti_e_tiene_le_righe(processi, tmp_path):
    indirizzo, _, _ = avvia_grappolo(processi, tmp_path, 1)
    mnist = Path(__file__).resolve().parents[2] / "mnist"
    file_csv = tmp_path / "righe.csv"
    corsa = processi(COMANDO + ["--dati", str(mnist), "--addestramento", "4000", "--prova",
                                "500", "--semi", ",".join(map(str, range(1, 17))), "--larghezze", "64,10",
                                "--epoche", "4", "--scheduler", indirizzo, "--csv", str(file_csv)],
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    attendi(lambda: file_csv.is_file() and file_csv.read_text().count("\n") >= 2, 60,
            "la prima riga")
    corsa.send_signal(signal.SIGINT)
    _, errore = corsa.communicate(timeout=30)
    assert corsa.returncode == 130, errore
    righe = file_csv.read_text().splitlines()
    assert 2 <= len(righe) < 17 and all(riga.count(",") >= 13 for riga in righe)
    assert errore.startswith(f"esplora: interrotto: {len(righe) - 1} addestramenti finiti su 16")
    with distributed.Client(indirizzo, set_as_default=False, timeout=20) as client:
        attendi(lambda: client.run_on_scheduler(lambda dask_scheduler:
                                                len(dask_scheduler.tasks)) == 0,
                10, "i compiti cancellati")


def test_scripts_cluster_avvia_e_ferma(tmp_path, parti, in_sequenza):
    cartella = tmp_path / "cluster"
    script = Path(__file__).resolve().parents[2] / "scripts" / "cluster"
    opzioni = ["--cartella", str(cartella)]

    def sessioni():
        file = cartella / "processi"
        return [int(pid) for pid in file.read_text().split()] if file.is_file() else []

    def membri(sessione):
        return [p for p in psutil.process_iter() if _sessione(p) == sessione]

    avviate = []
    try:
        avvio = subprocess.run([script, "avvia", "--lavoratori", "2", "--porta", "0",
                                "--python", PYTHON, *opzioni], capture_output=True, text=True,
                               timeout=150)
        avviate = sessioni()
        assert avvio.returncode == 0, avvio.stderr
        indirizzo = json.loads((cartella / "scheduler.json").read_text())["address"]
        assert avvio.stdout == (f"cluster: scheduler {indirizzo}, 2 lavoratori: "
                                f"--scheduler {indirizzo}\n")
        processi_grappolo = [p for s in avviate for p in membri(s)]
        assert len(processi_grappolo) >= 4  # the scheduler, the nanny, its 2 workers
        assert ascolti(processi_grappolo) == {"127.0.0.1"}
        righe = esplora(*parti, **GRIGLIA, scheduler=indirizzo)
        assert risultati(righe) == risultati(in_sequenza)
        fermo = subprocess.run([script, "ferma", *opzioni], capture_output=True, text=True,
                               timeout=60)
        assert (fermo.returncode, fermo.stdout) == (0, "cluster: fermato\n")
        assert not any(membri(s) for s in avviate)
        ancora = subprocess.run([script, "ferma", *opzioni], capture_output=True, text=True)
        assert (ancora.returncode, ancora.stderr) == (
            1, f"cluster: nessun cluster avviato in {cartella}\n")
    finally:
        for sessione in avviate or sessioni():
            try:
                os.killpg(sessione, signal.SIGKILL)
            except ProcessLookupError:
                pass


def _sessione(processo):
    try:
        return os.getsid(processo.pid)
    except OSError:
        return None
