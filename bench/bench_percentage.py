"""Orvanta_Percentage against the plain-Python model of the same rules, on the
same seed: time, ns per spin and the ratio, with identical estimates and the
generator left in the identical state (checked, not assumed).

Run from the repository root with the package installed (`make bench`):
    .venv/bin/python bench/bench_percentage.py
"""
import pathlib
import random
import sys
import time
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

# The host modules must exist before Orvanta is imported.
sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402
import model_analysis  # noqa: E402

SETTINGS = [
    # base unit, balance, goal, loss limit
    (0.1, 100, 10, 100),
    (0.01, 50, 5, 50),
]
SEED = 20240601
GOAL = 40.0  # times faster than the model


class CountingRandom:
    """Stands in for the random module and counts the spins."""

    def __init__(self):
        self.spins = 0

    def randint(self, a, b):
        self.spins += 1
        return random.randint(a, b)


def timed(percentage, args, repetitions):
    """Best time of a few seeded runs; the estimate and the generator's state after one."""
    best = float("inf")
    for _ in range(repetitions):
        random.seed(SEED)
        start = time.perf_counter()
        estimate = percentage(*args, "bench", True)
        best = min(best, time.perf_counter() - start)
        state = random.getstate()
    return best, estimate, state


def count_spins(args):
    counter = CountingRandom()
    Orvanta.random = counter
    try:
        random.seed(SEED)
        estimate = Orvanta.Orvanta_Percentage(*args, "bench", True)
    finally:
        Orvanta.random = random
    return counter.spins, estimate


def main():
    ok = True
    for args in SETTINGS:
        spins, counted_estimate = count_spins(args)
        model_time, model_estimate, model_state = timed(model_analysis.Orvanta_Percentage, args, 2)
        our_time, our_estimate, our_state = timed(Orvanta.Orvanta_Percentage, args, 5)
        assert our_estimate == model_estimate == counted_estimate, (our_estimate, model_estimate, counted_estimate)
        assert our_state == model_state, "the generator was left in another state"
        ratio = model_time / our_time
        ok = ok and ratio >= GOAL
        bu, balance, goal, loss = args
        print(f"base unit {bu}, balance {balance}, goal {goal}, loss limit {loss}: "
              f"{spins} spins in 10000 sessions, estimate {our_estimate} (identical)")
        print(f"  plain-Python model   {model_time * 1e3:9.1f} ms  {model_time / spins * 1e9:8.1f} ns/spin")
        print(f"  Orvanta_Percentage   {our_time * 1e3:9.1f} ms  {our_time / spins * 1e9:8.1f} ns/spin")
        print(f"  ratio                {ratio:9.1f}x (goal {GOAL:.0f}x: {'met' if ratio >= GOAL else 'NOT met'})")
    print("all goals met" if ok else "some goal NOT met")


if __name__ == "__main__":
    main()
