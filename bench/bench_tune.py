"""The limit, the tuner and a night, side by side in one run.

Prints the time of the limit of any betting system for the default money
settings at the classic and the micro table (goal: under 1 s each, with the
balances times stakes it weighs), beside the plain-Python sweep of the same
iteration on the classic table as the baseline; the tuner with the defaults
(6 steps; goal: under 10 s) with the settings it scores per second; and a
night of 100 sessions once one session's real money is solved (goal: under
0.1 s), beside the one session's solve. Best of a few runs.

    .venv/bin/python bench/bench_tune.py
"""

from simhost.exact import view as oddsview
from simhost.base import rules
from simhost.exact import limit, money, night, tune
from simhost.exact.limit import _solve_python
from timing import best

MONEY = (100, 20, 50)
LIMIT_GOAL = 1.0
TUNE_GOAL = 10.0
NIGHT_GOAL = 0.1


def verdict(seconds, goal):
    return "met" if seconds < goal else "NOT met"


def python_baseline(table):
    """The same sweeps in plain Python on the same lattice (classic only: micro would take minutes)."""
    grid = limit.stake_grid(table)
    m = rules.Money.of(*MONEY)
    from simhost.exact import amounts
    start, floor_c, goal_c = (amounts.cents(m.initial_balance), amounts.at_least(m.floor),
                              amounts.at_least(m.goal_line))
    laid = []
    for s in grid:
        st = rules.step(s / 100, 1.0)
        f = amounts.stake_fits(st.bet, m.floor)
        if f >= goal_c:
            break
        laid.append((amounts.cents(st.bet), amounts.cents(st.payout), f))
    g = 10
    lo, hi = -((start - floor_c) // g), -((start - goal_c) // g)
    return _solve_python(start, goal_c, g, lo, hi - lo, [b for b, _, _ in laid], [w for _, w, _ in laid],
                         [f for _, _, f in laid], rules.HIT, (goal_c - floor_c) / 1.0)


def main():
    print(f"Limit of any betting system, balance {MONEY[0]}, goal {MONEY[1]}, loss limit {MONEY[2]}:")
    times = {}
    for table in ("classic", "micro"):
        (booked, real), t = best(lambda: limit.limits(*MONEY, table), 3)
        times[table] = t
        print(f"  {table:8s} {booked.states:6,} balances x {booked.stakes:5,} stakes: {t:7.3f} s for both limits "
              f"(booked {booked.won * 100:.4f} %, real money {real.won * 100:.4f} %, within {booked.tolerance:.1e})"
              f"  goal < {LIMIT_GOAL:g} s: {verdict(t, LIMIT_GOAL)}")
    _, t_py = best(lambda: python_baseline("classic"), 1)
    print(f"  plain-Python sweeps, classic, one limit: {t_py:7.3f} s "
          f"({t_py / (times['classic'] / 2):,.0f}x the compiled)")

    s = oddsview.Settings([1.0], *MONEY, table="classic")
    tuned, t_tune = best(lambda: tune.search(s, max_steps=6), 1)
    print(f"\nTuner, defaults (6 steps): {len(tuned.scored):,} settings in {t_tune:.2f} s, "
          f"{len(tuned.scored) / t_tune:,.0f} per second; best {tuned.best[0].won * 100:.2f} %  "
          f"goal < {TUNE_GOAL:g} s: {verdict(t_tune, TUNE_GOAL)}")
    s_micro = oddsview.Settings([1.0], *MONEY, table="micro")
    tuned_m, t_m = best(lambda: tune.search(s_micro, max_steps=6), 1)
    print(f"Tuner, micro table (6 steps): {len(tuned_m.scored):,} settings in {t_m:.2f} s, "
          f"{len(tuned_m.scored) / t_m:,.0f} per second; best {tuned_m.best[0].won * 100:.2f} %")

    b = tuned.best[0]
    one, t_one = best(lambda: money.real_money(b.base_unit, list(b.progression), *MONEY, s.table_max), 3)
    nt, t_night = best(lambda: night.night(one, 100, risk=50), 5)
    print(f"\nA night of 100 sessions of the best: {t_night * 1e3:.1f} ms once one session is solved "
          f"({t_one * 1e3:.1f} ms, {one.states:,} states; ratio {t_night / t_one:.2f})  "
          f"goal < {NIGHT_GOAL:g} s: {verdict(t_night, NIGHT_GOAL)}")
    print(f"  ahead after the night {nt.ahead * 100:.2f} %, expected {nt.expected:+,.2f}")


if __name__ == "__main__":
    main()
