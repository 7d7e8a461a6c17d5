"""The real money's exact layers: the compiled solve against SciPy's sparse
LU of the same layers (the reference), side by side in one run.

Each row: booked states times layers solved, the compiled time (best of
three), SciPy's time (one run, its import not counted) and their ratio.
The largest rows are the chains `odds` solves near its work bound.

Run from the repository root with the package installed:
    .venv/bin/python bench/bench_money.py
"""

from simhost.exact import money
from timing import best

SETTINGS = [
    # base unit, progression, balance, goal, loss limit, table max
    (0.1, [1], 100, 20, 50, 100.0),              # the defaults of `odds`
    (0.1, [9, 14], 100, 20, 50, 100.0),
    (0.01, [1], 100, 20, 50, 20.0),
    (0.01, [1, 2], 40, 10, 20, 20.0),
    (0.07, [1, 3, 5], 100, 30, 60, 20.0),
    (0.03, [1, 2, 4, 8], 30, 10, 20, 20.0),
    (0.01, [1, 2, 4, 8], 20, 5, 10, 20.0),
    (0.01, [1, 2, 4, 8, 16], 20, 5, 10, 20.0),
]


def main():
    money._check(0.1, [1], 100, 20, 50, 100.0)       # SciPy imported before the clock starts
    print("Real money, exact: compiled layers against SciPy's sparse LU, in one run")
    print(f"  {'settings':<44}{'states':>12}{'compiled':>11}{'SciPy':>10}{'SciPy/compiled':>16}")
    for s in SETTINGS:
        got, t_c = best(lambda: money.real_money(*s, samples=0), 3)
        want, t_s = best(lambda: money._check(*s), 1)
        label = f"{s[0]:g} {s[1]} {s[2]}/{s[3]}/{s[4]}"
        print(f"  {label:<44}{got.states:>12,}{t_c * 1e3:>8.1f} ms{t_s * 1e3:>7.1f} ms{t_s / t_c:>15.1f}x"
              + ("" if abs(got.ahead - want.ahead) < 1e-10 else "  DIFFERS"))


if __name__ == "__main__":
    main()
