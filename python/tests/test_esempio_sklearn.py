"""examples/python/cifre_sklearn.py runs its small grid without a display and writes its figures
and table."""

import os
import subprocess
import sys

from conftest import PROGETTO

ESEMPIO = PROGETTO / "examples" / "python" / "cifre_sklearn.py"


def test_l_esempio_cerca_confronta_e_disegna(tmp_path):
    ambiente = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MPLBACKEND")}
    confusione, curva = tmp_path / "c.png", tmp_path / "figure" / "k.png"
    curva.parent.mkdir()
    esito = subprocess.run(
        [sys.executable, ESEMPIO, "--confusione", confusione, "--curva", curva, "--piccola"],
        env=ambiente, capture_output=True, text=True, timeout=300)
    assert (esito.returncode, esito.stderr) == (0, "")  # no warning from any worker either
    righe = esito.stdout.splitlines()
    # Both searches' table: a row per grid point, each with two accuracies and two times.
    tabella = [r.split() for r in righe if r.startswith("(")]
    assert [r[:2] for r in tabella] == [["(32,)", "0.1"], ["(64,)", "0.1"]]
    for riga in tabella:
        assert all(0 < float(v) <= 1 for v in (riga[2], riga[4])), riga
        assert all(float(v) >= 0 for v in (riga[3], riga[5])), riga
    assert any(r.startswith("migliore: larghezze (") for r in righe)
    for figura in (confusione, curva):
        assert figura.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", figura


def test_l_esempio_rifiuta_pieghe_impossibili(tmp_path):
    esito = subprocess.run(
        [sys.executable, ESEMPIO, "--confusione", tmp_path / "c.png", "--curva",
         tmp_path / "k.png", "--pieghe", "1"], capture_output=True, text=True, timeout=60)
    assert esito.returncode == 2 and "--pieghe da 2 in su" in esito.stderr
    assert not list(tmp_path.iterdir())
