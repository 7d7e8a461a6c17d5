"""Exact odds against the module's sampled estimate, side by side in one run.

Prints, for the offline model, the time of the exact figures against one
10000-session Orvanta_Percentage of the built module (goal: 100 times
faster), and for the live strategy the time and state count of two cyclic
chains (goal: under 0.05 s each). Best of a few cold runs: nothing is cached.

    .venv/bin/python bench/bench_odds.py
"""
import random
import sys
import time
import types

sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402
from simhost.odds import live_odds, offline_odds  # noqa: E402

OFFLINE = (0.1, 100, 10, 100)
LIVE = [  # base unit, progression, balance, goal, loss limit
    (0.01, [1, 2, 4], 50, 5, 50),
    (0.125, [1, 2], 100, 10, 100),
]
OFFLINE_GOAL = 100.0   # times faster than the estimate
LIVE_GOAL = 0.05       # seconds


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
    ratio = t_est / t_exact
    print(f"offline model {OFFLINE}: {exact.states} states")
    print(f"  Orvanta_Percentage (10000 sessions): {t_est * 1e3:8.3f} ms  estimate {est:.2f} %")
    print(f"  exact chain:                          {t_exact * 1e3:8.3f} ms  exact    {exact.yes * 100:.4f} %")
    print(f"  ratio {ratio:.1f}x faster (goal {OFFLINE_GOAL:.0f}x): {'met' if ratio >= OFFLINE_GOAL else 'NOT met'}")
    for args in LIVE:
        r, t = best(lambda: live_odds(*args), 3)
        print(f"live strategy {args}: {r.states} states, {t * 1e3:.1f} ms "
              f"(goal {LIVE_GOAL * 1e3:.0f} ms: {'met' if t <= LIVE_GOAL else 'NOT met'}, "
              f"{t / t_est:.1f}x one estimate), Won {r.outcomes['Won']:.6f}")


if __name__ == "__main__":
    main()
