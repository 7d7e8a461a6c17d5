"""How much faster than a real table a simulated session runs.

Plays long sessions at the simulated table on the virtual clock and prints,
for each, the table time the session represents (every betting window and
every pause the strategy makes) against the wall time it took here. The
goal is out of reach, so each session is cut by the table after 300 spins.
Then the cost of a spin in a session of many spins against one of 300: a
session left to run into --max-spins must not slow down as it goes.
"""
import sys
import tempfile
import time

from simhost import session


def play(data, table, unit, max_spins):
    opts = session.PlayOptions(table=table, base_unit=unit, balance=1000 * unit, goal=10**6,
                               max_loss=990 * unit, sectors=[1, 4], wait=2, seed=5,
                               graph=False, data_dir=data, max_spins=max_spins)
    start = time.perf_counter()
    result = session.run(opts)
    return result, time.perf_counter() - start


def main():
    with tempfile.TemporaryDirectory() as data:
        print(f"{'table':<8} {'spins':>6} {'table time':>11} {'wall':>8} {'ratio':>10}")
        for table, unit in (("classic", 0.1), ("speed", 0.2), ("vip", 1.0)):
            result, wall = play(data, table, unit, 300)
            virtual = result.table.clock.time() - result.table.opened_at
            spins = result.table.spins
            print(f"{table:<8} {spins:>6} {virtual:>10.0f}s {wall:>7.3f}s {virtual / wall:>9.0f}x")
        # A stake too small for any chip: nothing is won or lost, only the table's limit ends it.
        per_spin = {n: play(data, "classic", 1e-9, n)[1] / n for n in (300, 10000)}
        print(f"\nwall time per spin, 10000-spin session against 300-spin session: "
              f"{per_spin[10000] / per_spin[300]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
