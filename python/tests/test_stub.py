"""The shipped stub describes what the module holds, and every call has its docstring."""

import ast
from pathlib import Path

import classificatore
from classificatore import _classificatore


def _stub():
    percorso = Path(_classificatore.__file__).with_name("_classificatore.pyi")
    assert percorso.with_name("py.typed").is_file()
    return ast.parse(percorso.read_text())


def _nomi(corpo):
    nomi = set()
    for nodo in corpo:
        if isinstance(nodo, (ast.FunctionDef, ast.ClassDef)):
            nomi.add(nodo.name)
        elif isinstance(nodo, ast.AnnAssign):
            nomi.add(nodo.target.id)
    return nomi - {"__init__"}


def test_lo_stub_e_il_modulo_hanno_gli_stessi_nomi():
    stub = _stub()
    # The stub is the extension's; the estimator, written in Python, carries its own types.
    assert _nomi(stub.body) == set(classificatore.__all__) - {"Classificatore"}
    for classe in (n for n in stub.body if isinstance(n, ast.ClassDef)):
        pubblici = {n for n in dir(getattr(classificatore, classe.name)) if not n.startswith("_")}
        assert {n for n in _nomi(classe.body) if not n.startswith("_")} == pubblici, classe.name


def test_ogni_chiamata_ha_la_sua_documentazione():
    assert classificatore.__doc__
    for nome in classificatore.__all__:
        oggetto = getattr(classificatore, nome)
        if callable(oggetto):
            assert oggetto.__doc__, nome
            for membro, valore in vars(oggetto).items() if isinstance(oggetto, type) else []:
                if not membro.startswith("_"):
                    assert getattr(valore, "__doc__", None), f"{nome}.{membro}"
