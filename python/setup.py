"""Builds the extension module with the project's CMake, from the library's own sources.

The module must train the library's bits, so it is compiled by the project's CMakeLists.txt with
the library's flags (no fused multiply-add, no fast-math, the kernels' per-file instruction sets)
rather than by setuptools. Environment:

  CLASSIFICATORE_CARTELLA_BUILD  CMake build directory (default: build/py-modulo in the project)
  CLASSIFICATORE_PROCESSI        parallel compile jobs (default 8)
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

QUI = Path(__file__).resolve().parent
PROGETTO = QUI.parent


class CostruisciConCMake(build_ext):
    def build_extension(self, ext):
        if not (PROGETTO / "CMakeLists.txt").is_file():
            sys.exit(f"classificatore: {PROGETTO} is not the project's source tree; "
                     "install from a checkout (pip install --no-build-isolation ./python)")
        cartella = Path(os.environ.get("CLASSIFICATORE_CARTELLA_BUILD",
                                       PROGETTO / "build" / "py-modulo")).resolve()
        processi = os.environ.get("CLASSIFICATORE_PROCESSI", "8")
        subprocess.run(["cmake", "-S", str(PROGETTO), "-B", str(cartella),
                        "-DCMAKE_BUILD_TYPE=Release", "-DCLASSIFICATORE_PYTHON=ON",
                        "-DCLASSIFICATORE_TESTS=OFF", "-DCLASSIFICATORE_ESEMPI=OFF",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(cartella), "-j", processi,
                        "--target", "_classificatore"], check=True)
        costruito = next(cartella.glob("_classificatore*.so"))
        destinazione = Path(self.get_ext_fullpath(ext.name))
        destinazione.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(costruito, destinazione)


def versione():
    """The project's version, from its one home: CMakeLists.txt's project()."""
    testo = (PROGETTO / "CMakeLists.txt").read_text()
    return re.search(r"project\(classificatore VERSION ([0-9.]+)", testo).group(1)


setup(version=versione(), ext_modules=[Extension("classificatore._classificatore", sources=[])],
      cmdclass={"build_ext": CostruisciConCMake})
