"""Exact odds: sizes, times and rates side by side in one run.

Prints
  * the offline model: the exact chain against one 10000-session
    Orvanta_Percentage of the built module (goal: 100 times faster);
  * the live chain at about 100,000 states (goal: under 0.1 s) and about
    500,000 states (goal: under 1 s) for progressions of 1 to 6 steps, with
    the NumPy/SciPy sparse LU measured beside the 100,000-state ones as the
    baseline (the compiled solve's ratio against it), and beside the
    500,000-state ones the elimination reducing every row in full (none
    taken as the repeat of the row a balance before it);
  * chains of other progressions, whose whole band is too wide for the
    memory (goal: under 1 s);
  * how long `play` and the page wait before they give up on a chain too
    large to solve while the player waits (goal: under a second);
  * many small chains at once, as the tuner scores them: chains of about
    2000 states per second on one thread (goal: 5000) and on every core.

Nothing is cached: every call builds its chain from the settings. Times are
the best of a few runs; on a loaded machine trust the ratios.

    .venv/bin/python bench/bench_odds.py
"""
import os
import random
import sys
import types

sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402
from simhost.exact import live, live_odds, offline, offline_odds  # noqa: E402
from timing import best  # noqa: E402

OFFLINE = (0.1, 100, 10, 100)
OFFLINE_GOAL = 100.0     # times faster than the estimate
PROGRESSIONS = {1: [1], 2: [1, 2], 4: [1, 2, 4, 8], 6: [1, 2, 3, 5, 8, 13]}
GOALS = {100_000: 0.1, 500_000: 1.0}   # states -> seconds
# Chains that once took minutes on the sparse LU: the goal half the balance,
# the loss limit the whole balance.
NAMED = [
    (0.01, [1, 2, 4, 8], 648.73, 324.37, 648.73),
    (0.01, [1, 2], 800, 400, 800),
    (0.01, [1], 3693.33, 1846.67, 3693.33),
]
# Progressions whose whole band would not fit the memory, the goal and the
# loss limit half the balance (they took 0.9 s to 1.6 s on the iteration).
WIDE = [
    (0.01, [1, 3, 9], 1000, 500, 500),
    (0.01, [2, 5, 11], 1000, 500, 500),
    (0.01, [5, 6, 7, 8], 1000, 500, 500),
    (0.01, [1, 4, 16], 1000, 500, 500),
]
WHOLE = -2               # the compiled elimination with every row reduced in full
INTERACTIVE = (0.01, [1, 2, 4], 1000, 40, 500)
INTERACTIVE_GOAL = 1.0
BATCH_STATES = 2000
BATCH_GOAL = 5000        # chains per second per core


def sized(states, steps):
    """Money settings at base unit 0.01 whose live chain has about `states`
    states: the lattice is one cent wide, from the floor to the goal line."""
    span = states / 100 / steps                 # goal + loss limit, in money
    balance = round(span, 2)
    return (0.01, PROGRESSIONS[steps], balance, round(span / 2, 2), round(span / 2, 2))


def how(c):
    if not c.solved:
        return c.status
    return "banded elimination" if c.sweeps == 0 else f"iteration, {c.sweeps} sweeps"


def usable_cores():
    """The cores this process may run on (what the compiled pool uses)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:      # no affinity on this system
        return os.cpu_count() or 1


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    random.seed(1)
    est, t_est = best(lambda: Orvanta.Orvanta_Percentage(*OFFLINE, "bench", True), 5)
    exact, t_exact = best(lambda: offline_odds(*OFFLINE), 20)
    _, t_sparse = best(lambda: offline.build(*OFFLINE, fast=False), 5)
    ratio = t_est / t_exact
    print(f"offline model {OFFLINE}: {exact.states} states")
    print(f"  Orvanta_Percentage (10000 sessions): {t_est * 1e3:8.3f} ms  estimate {est:.2f} %")
    print(f"  exact chain:                          {t_exact * 1e3:8.3f} ms  exact    {exact.yes * 100:.4f} %")
    print(f"  NumPy/SciPy path:                     {t_sparse * 1e3:8.3f} ms  ({t_sparse / t_exact:.0f}x the compiled)")
    print(f"  {ratio:.1f}x faster than the estimate (goal {OFFLINE_GOAL:.0f}x): {verdict(ratio >= OFFLINE_GOAL)}")

    print("\nlive chain, compiled solve (baseline: the NumPy/SciPy sparse LU on the same chain at 100,000 states, "
          "the elimination of every row in full at 500,000)")
    print(f"  {'states':>9} {'steps':>5} {'time':>9} {'goal':>6}        {'baseline':>10} {'ratio':>7}  method")
    for target, goal in GOALS.items():
        for steps in PROGRESSIONS:
            args = sized(target, steps)
            c, t = best(lambda: live.build(*args), 2 if target <= 100_000 else 1)
            if target <= 100_000:
                _, t_base = best(lambda: live.build(*args, fast=False), 1)
            else:
                _, t_base = best(lambda: live.build(*args, method=WHOLE), 1)
            base = f"{t_base:9.3f}s {t_base / t:6.1f}x"
            print(f"  {c.states:9,} {steps:5} {t:8.3f}s {goal:5.1f}s {verdict(c.solved and t < goal):>7} "
                  f"{base:>18}  {how(c)}; bound {c.bound:.1e}")

    print("\nchains that took 5 s to 199 s on the sparse LU:")
    for args in NAMED:
        c, t = best(lambda: live.build(*args), 1)
        print(f"  {args}: {c.states:,} states, {t:.3f} s (goal 1 s: {verdict(c.solved and t < 1.0)}), {how(c)}")

    print("\nprogressions whose whole band is too wide for the memory:")
    for args in WIDE:
        c, t = best(lambda: live.build(*args), 1)
        print(f"  {args}: {c.states:,} states, {t:.3f} s (goal 1 s: {verdict(c.solved and t < 1.0)}), {how(c)}")

    r, t = best(lambda: live_odds(*INTERACTIVE, interactive=True), 3)
    print(f"\nwhile the player waits {INTERACTIVE}: {'solved' if r.solved else r.status} after {t:.3f} s "
          f"(goal under {INTERACTIVE_GOAL:.0f} s: {verdict(t < INTERACTIVE_GOAL)})")

    # Small chains as the tuner scores them: one balance, many units and progressions.
    rng = random.Random(3)
    batch = []
    while len(batch) < 2000:
        steps = rng.randint(1, 6)
        prog = sorted(rng.randint(1, 20) for _ in range(steps))
        unit = rng.choice([0.1, 0.2, 0.5])
        c = live.prepare(unit, prog, 100, 20, 50, table_max=500)
        if c.done is None and c.lattice and 0.5 * BATCH_STATES <= c.lattice <= 1.5 * BATCH_STATES:
            batch.append((unit, prog, 100, 20, 50, 500))
    sizes = [live.prepare(*s).lattice for s in batch[:200]]
    _, t1 = best(lambda: live.build_many(batch, threads=1), 2)
    cores = usable_cores()
    _, tn = best(lambda: live.build_many(batch, threads=0), 2)
    rate1, raten = len(batch) / t1, len(batch) / tn
    print(f"\nmany chains at once ({len(batch)} chains of about {sum(sizes) / len(sizes):,.0f} states): "
          f"{rate1:,.0f} chains/s on one thread (goal {BATCH_GOAL:,}: {verdict(rate1 >= BATCH_GOAL)}), "
          f"{raten:,.0f} chains/s on {cores} cores ({raten / rate1:.1f}x one)")
    _, t_one = best(lambda: [live.build(*s) for s in batch[:200]], 1)
    print(f"  one call per chain: {200 / t_one:,.0f} chains/s ({rate1 / (200 / t_one):.1f}x slower than the batch)")


if __name__ == "__main__":
    main()
