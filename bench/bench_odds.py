"""Exact odds against the module's sampled estimate, side by side in one run.

Prints, for the offline model, the time of the exact figures against one
10000-session Orvanta_Percentage of the built module (goal: 100 times
faster), and for the live strategy the time and state count of two cyclic
chains (goal: under 0.05 s each), beside the NumPy/SciPy path the compiled
chains replace, and how long the form's interactive ask takes to give up on
a chain too large to solve while the player waits (goal: under a second).
Best of a few cold runs: nothing is cached, every call builds
its chain from the settings.

    .venv/bin/python bench/bench_odds.py
"""
import random
import sys
import time
import types

sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402
from simhost.odds import live, live_odds, offline, offline_odds  # noqa: E402

OFFLINE = (0.1, 100, 10, 100)
LIVE = [  # base unit, progression, balance, goal, loss limit
    (0.01, [1, 2, 4], 50, 5, 50),
    (0.125, [1, 2], 100, 10, 100),
]
# Long sessions and long progressions, beyond the goals: the compiled solve alone.
LARGER = [
    (0.01, [1], 1000, 40, 500),
    (0.05, [1, 2, 3, 5], 500, 100, 500),
    (0.1, [1, 2, 4, 8, 16], 1000, 1000, 1000),
    (0.01, [1, 1, 2, 2, 4, 4], 200, 100, 200),
]
OFFLINE_GOAL = 100.0   # times faster than the estimate
LIVE_GOAL = 0.05       # seconds
INTERACTIVE_GOAL = 1.0  # seconds before the form is told a chain is too large


def best(fn, repetitions):
    out, t = None, float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - start)
    return out, t


def main():
    random.seed(1)
    est, t_est = best(lambda: Orvanta.Orvanta_Percentage(*OFFLINE, "bench", True), 5)
    exact, t_exact = best(lambda: offline_odds(*OFFLINE), 20)
    _, t_sparse = best(lambda: offline.build(*OFFLINE, fast=False), 20)
    ratio = t_est / t_exact
    print(f"offline model {OFFLINE}: {exact.states} states")
    print(f"  Orvanta_Percentage (10000 sessions): {t_est * 1e3:8.3f} ms  estimate {est:.2f} %")
    print(f"  exact chain:                          {t_exact * 1e3:8.3f} ms  exact    {exact.yes * 100:.4f} %")
    print(f"  NumPy/SciPy path:                     {t_sparse * 1e3:8.3f} ms  ({t_sparse / t_exact:.0f}x the compiled)")
    print(f"  ratio {ratio:.1f}x faster (goal {OFFLINE_GOAL:.0f}x): {'met' if ratio >= OFFLINE_GOAL else 'NOT met'}")
    for args in LIVE:
        r, t = best(lambda: live_odds(*args), 3)
        _, t_sparse = best(lambda: live.build(*args, fast=False), 1)
        print(f"live strategy {args}: {r.states} states, {t * 1e3:.1f} ms "
              f"(goal {LIVE_GOAL * 1e3:.0f} ms: {'met' if t <= LIVE_GOAL else 'NOT met'}, "
              f"{t / t_est:.1f}x one estimate; NumPy/SciPy path {t_sparse * 1e3:.0f} ms, "
              f"{t_sparse / t:.1f}x), Won {r.outcomes['Won']:.6f}")

    slow = (0.01, [1, 2, 4], 1000, 40, 500)
    r, t = best(lambda: live_odds(*slow, interactive=True), 3)
    print(f"interactive answer for a chain too large to solve while the player waits {slow}: "
          f"{'unsolved' if not r.solved else 'solved'} after {t * 1e3:.0f} ms "
          f"(goal under {INTERACTIVE_GOAL:.0f} s: {'met' if t < INTERACTIVE_GOAL else 'NOT met'})")

    print("larger chains (compiled only; the sparse LU takes up to a minute on these):")
    for args in LARGER:
        c, t = best(lambda: live.build(*args), 1)
        how = "banded elimination" if c.sweeps == 0 else f"{c.sweeps} Gauss-Seidel sweeps"
        print(f"  {args}: {c.states} states, {c.bets:,.0f} bets expected, {t * 1e3:.0f} ms ({how})")


if __name__ == "__main__":
    main()
