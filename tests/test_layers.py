"""The simulated host's layers: each subpackage imports only from the ones
below it, top-level imports and the lazy ones inside functions alike."""
import ast
import pathlib

import pytest

import simhost

# Lowest first. A subpackage may import from any before it, never after.
LAYERS = ["base", "casino", "exact", "records", "host", "session", "form", "formserver", "cli"]
ROOT = pathlib.Path(simhost.__file__).parent


def imported_layers(path):
    """(line, subpackage) for every simhost subpackage the file imports."""
    rel = path.relative_to(ROOT.parent).with_suffix("").parts
    package = rel if rel[-1] == "__init__" else rel[:-1]
    package = package[:-1] if package[-1] == "__init__" else package
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.ImportFrom):
            if node.level:
                base = list(package[: len(package) - (node.level - 1)])
                target = base + (node.module.split(".") if node.module else [])
            else:
                target = (node.module or "").split(".")
            names = [target + [a.name] for a in node.names] if len(target) == 1 else [target]
        elif isinstance(node, ast.Import):
            names = [a.name.split(".") for a in node.names]
        else:
            continue
        for t in names:
            if len(t) >= 2 and t[0] == "simhost" and t[1] in LAYERS:
                yield node.lineno, t[1]


@pytest.mark.parametrize("layer", LAYERS)
def test_no_import_runs_back_up(layer):
    above = set(LAYERS[LAYERS.index(layer) + 1:])
    back = [f"{path.relative_to(ROOT.parent)}:{line} imports simhost.{target}"
            for path in sorted((ROOT / layer).rglob("*.py"))
            for line, target in imported_layers(path) if target in above]
    assert back == []


def test_every_module_is_in_a_layer():
    flat = sorted(p.name for p in ROOT.glob("*.py") if p.name not in ("__init__.py", "__main__.py"))
    assert flat == [] or all(p.startswith("_") for p in flat)
    assert {p.name for p in ROOT.iterdir() if (p / "__init__.py").exists()} == set(LAYERS)
