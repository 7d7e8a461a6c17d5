"""Live sessions against the scripted host: the extension against the
plain-Python model of the same rules, on the same seeded tables.

Run from the repository root with the package installed:
    .venv/bin/python bench/bench_session.py
"""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import conftest  # noqa: E402,F401 - provides the host module stand-ins
import Orvanta  # noqa: E402
import model_session  # noqa: E402
import test_session_model as tables  # noqa: E402
from _pytest.monkeypatch import MonkeyPatch  # noqa: E402

SEEDS = range(300)


def measure(play):
    patch = MonkeyPatch()
    calls = 0
    start = time.perf_counter()
    for seed in SEEDS:
        calls += len(tables.converse(seed, play, patch)[2])
    elapsed = time.perf_counter() - start
    patch.undo()
    return elapsed, calls


def main():
    engine, calls = measure(Orvanta.Orvanta_Strategy)
    model, _ = measure(lambda *a: model_session.orvanta_strategy(Orvanta, *a))
    n = len(SEEDS)
    print(f"{n} sessions, {calls} host calls in all (fake host, fake clock)")
    print(f"extension: {engine / n * 1e3:.3f} ms per session")
    print(f"python model (baseline): {model / n * 1e3:.3f} ms per session")
    print(f"ratio extension/model: {engine / model:.2f}")


if __name__ == "__main__":
    main()
