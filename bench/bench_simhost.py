"""How fast and how lean a session at the simulated table runs.

1. Sessions at each table on the virtual clock: the table time a session
   represents (every betting window and every pause the strategy makes)
   against the wall time it took here. The goal is out of reach, so each is
   cut by the table after 300 spins.
2. A long session: 100000 spins at the classic table with a stake too small
   for any chip (nothing is won or lost, only the table's spin limit ends
   it), as `orvanta play` runs one into --max-spins. Its wall time (median of
   3) and its peak of allocated memory (tracemalloc, a separate run) against
   the goals, and as ratios against a baseline measured in the same run: the
   same 100000 spins against a host whose operations answer at once and keep
   nothing, that is the strategy's own time and memory.
3. The cost of a spin late in a long session against an early one.

Run from the repository root with the package installed:
    .venv/bin/python bench/bench_simhost.py
"""
import statistics
import sys
import tempfile
import time
import tracemalloc
import types

from simhost.host import engine
from simhost.session import session

LONG = 100_000
GOAL_SECONDS = 0.5
GOAL_MB = 40.0


def options(data, table="classic", unit=1e-9, spins=LONG, balance=100.0):
    return (session.Settings(table=table, base_unit=unit, balance=balance, goal=10**6,
                             max_loss=0.99 * balance, sectors=[1, 4], wait=2, seed=5,
                             graph=False, max_spins=spins), session.Wiring(data_dir=data))


def simulated(data, spins=LONG, **kw):
    start = time.perf_counter()
    result, _ = session.run(*options(data, spins=spins, **kw))
    return result, time.perf_counter() - start


class Enough(Exception):
    pass


def answering_host(spins):
    """Rotamo whose operations answer at once; the session ends after `spins` results."""
    seen = [0]

    def result_check(*args):
        seen[0] += 1
        if seen[0] > spins:
            raise Enough
        return 7
    module = types.ModuleType("Rotamo")
    answers = dict(is_light=False, can_I_bet=True, bet_time_closed=True, get_base_units=[0.1, 0.2],
                   max_bets=[100.0, 5000.0], optimize_bet_placement="Old way", find_best_combination={},
                   format_time="0:00:00")
    for name in ("mute", "speak_message", "adjust_length_section", "click_at_base_unit",
                 "click_on_the_wheel", "click_at_double", "click_on_black", "click_at_undo",
                 "save_balance", "save_data", "send_email", *answers):
        value = answers.get(name)
        setattr(module, name, lambda *a, _v=value, **k: _v)
    module.result_check = result_check
    return module


def answering(spins=LONG):
    orv = engine.load()
    clock = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda s: None)
    start = time.perf_counter()
    with engine.patched(orv, Rotamo=answering_host(spins), time=clock):
        try:
            orv.Orvanta_Strategy("c", "classic", "EUR", 1e-9, 100.0, 10**6, 99.0, [[1, 4], [1.0], 2],
                                 "to", "v", False)
        except Enough:
            pass
    return time.perf_counter() - start


def peak_mb(fn):
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1] / 1e6
    finally:
        tracemalloc.stop()


def verdict(value, goal):
    return "met" if value < goal else "NOT met"


def main():
    with tempfile.TemporaryDirectory() as data:
        print(f"{'table':<8} {'spins':>6} {'table time':>11} {'wall':>8} {'ratio':>10}")
        for table, unit in (("classic", 0.1), ("speed", 0.2), ("vip", 1.0)):
            result, wall = simulated(data, table=table, unit=unit, spins=300, balance=1000 * unit)
            virtual = result.table.clock.time() - result.table.opened_at
            print(f"{table:<8} {result.table.spins:>6} {virtual:>10.0f}s {wall:>7.3f}s {virtual / wall:>9.0f}x")

        result, _ = simulated(data)
        assert result.table.spins == LONG, result.error
        wall = statistics.median(simulated(data)[1] for _ in range(3))
        floor = statistics.median(answering() for _ in range(3))
        mb = peak_mb(lambda: simulated(data))
        floor_mb = peak_mb(answering)
        print(f"\nA {LONG}-spin session at the simulated table, against a host that answers at once "
              f"(same run):")
        print(f"  {'':<8}{'simulated':>11}{'answering':>11}{'ratio':>8}  goal")
        print(f"  {'time':<8}{wall:>10.3f}s{floor:>10.3f}s{wall / floor:>7.1f}x  "
              f"< {GOAL_SECONDS} s: {verdict(wall, GOAL_SECONDS)}")
        print(f"  {'peak':<8}{mb:>8.1f} MB{floor_mb:>8.1f} MB{mb / floor_mb:>7.1f}x  "
              f"< {GOAL_MB:g} MB: {verdict(mb, GOAL_MB)}")

        per_spin = {n: simulated(data, spins=n)[1] / n for n in (300, 10000)}
        print(f"\nwall time per spin, 10000-spin session against 300-spin session: "
              f"{per_spin[10000] / per_spin[300]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
