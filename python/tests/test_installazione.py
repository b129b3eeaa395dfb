"""scripts/installa-python, the README's install line: it installs the module, or stops at once
with one line that names what is missing and the command that installs it."""

import os
import subprocess

from conftest import PROGETTO

INSTALLA = PROGETTO / "scripts" / "installa-python"


def test_senza_i_pacchetti_si_ferma_con_una_riga(tmp_path):
    # Debian's package database as a fresh machine has it, for the script's own question.
    finti = tmp_path / "bin"
    finti.mkdir()
    (finti / "dpkg-query").write_text(
        '#!/bin/sh\ncase "$*" in\n'
        '  *python3-venv*|*python3-numpy*) echo "unknown ok not-installed" ;;\n'
        '  *) echo "install ok installed" ;;\nesac\n')
    (finti / "dpkg-query").chmod(0o755)
    ambiente = dict(os.environ, PATH=f"{finti}:{os.environ['PATH']}")
    esito = subprocess.run([INSTALLA, tmp_path / "venv"], env=ambiente, capture_output=True,
                           text=True, timeout=60)
    assert (esito.returncode, esito.stdout) == (1, "")
    assert esito.stderr == (
        "scripts/installa-python: mancano i pacchetti Debian python3-venv python3-numpy: esegui "
        "prima scripts/installa-dipendenze (o apt-get install python3-venv python3-numpy)\n")
    assert not (tmp_path / "venv").exists()


def test_installa_il_modulo_in_un_ambiente_nuovo(riferimento, tmp_path):
    # In the suite's own CMake build, which holds the module built already.
    ambiente = dict(os.environ, CLASSIFICATORE_CARTELLA_BUILD=str(riferimento.parent))
    esito = subprocess.run([INSTALLA, tmp_path / "venv"], env=ambiente, capture_output=True,
                           text=True, timeout=900)
    assert esito.returncode == 0, esito.stderr
    aiuto = subprocess.run(
        [tmp_path / "venv" / "bin" / "python", "-c", "import classificatore; help(classificatore)"],
        capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert aiuto.returncode == 0, aiuto.stderr
    assert "class Rete" in aiuto.stdout
