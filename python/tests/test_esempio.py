"""examples/python/addestra.py runs without a display on a small subset and writes its figures."""

import os
import subprocess
import sys

import pytest

from conftest import MNIST, PROGETTO

ESEMPIO = PROGETTO / "examples" / "python" / "addestra.py"


def test_l_esempio_disegna_le_sue_figure(mnist, tmp_path):
    ambiente = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MPLBACKEND")}
    uscita = tmp_path / "figure"
    pesi = tmp_path / "rete.bin"
    esito = subprocess.run(
        [sys.executable, ESEMPIO, "--mnist", MNIST, "--uscita", uscita, "--addestramento", "300",
         "--prova", "100", "--epoche", "2", "--pesi", pesi],
        env=ambiente, capture_output=True, text=True, timeout=300)
    assert esito.returncode == 0, esito.stderr
    assert [riga.split(":")[0] for riga in esito.stdout.splitlines()[:2]] == ["epoch 1", "epoch 2"]
    for nome in ("curva.png", "confusione.png", "errori.png"):
        assert (uscita / nome).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", nome
    assert pesi.stat().st_size > 0


def test_l_esempio_rifiuta_una_divisione_impossibile(mnist, tmp_path):
    esito = subprocess.run(
        [sys.executable, ESEMPIO, "--mnist", MNIST, "--uscita", tmp_path, "--addestramento",
         "9000", "--prova", "2000"], capture_output=True, text=True, timeout=60)
    assert esito.returncode != 0 and "at most 10000" in esito.stderr
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("uscita, motivo", [
    ("/dev/full", "No space left on device"),
    ("chiusa", "Bad file descriptor"),
    ("un tubo senza lettore", "Broken pipe"),
])
def test_un_uscita_persa_e_una_riga_e_lo_stato_1(mnist, tmp_path, uscita, motivo):
    comando = [sys.executable, ESEMPIO, "--mnist", MNIST, "--uscita", tmp_path / "figure",
               "--addestramento", "300", "--prova", "100", "--epoche", "2", "--pesi",
               tmp_path / "rete.bin"]
    lettore, scrittore = os.pipe()
    os.close(lettore)
    try:
        if uscita == "/dev/full":
            with open("/dev/full", "w") as piena:
                esito = subprocess.run(comando, stdout=piena, stderr=subprocess.PIPE, text=True,
                                       timeout=300)
        elif uscita == "chiusa":  # descriptor 1 closed, as `>&-` leaves it
            esito = subprocess.run(["/bin/sh", "-c", 'exec "$@" >&-', "sh", *comando],
                                   stderr=subprocess.PIPE, text=True, timeout=300)
        else:
            esito = subprocess.run(comando, stdout=scrittore, stderr=subprocess.PIPE, text=True,
                                   timeout=300)
    finally:
        os.close(scrittore)
    assert (esito.returncode, esito.stderr) == (
        1, f"Errore nella scrittura dello standard output: {motivo}\n")
    # The first line lost ends the run: no further epoch, figure or weight file.
    assert not list(tmp_path.iterdir())
