"""A night at the table: N sessions back to back with the same settings.

Each session's real result does not depend on the money it starts with
(the goal line and the loss floor move with the balance, in whole cents),
so the night's result is the sum of N independent session results: the
N-fold convolution of one session's distribution, by repeated squaring on
the cents lattice of the results (fast Fourier transforms once the arrays
are long). The tails below `TAIL` are cut after each product and their
mass is reported.
"""
import math
from dataclasses import dataclass

TAIL = 1e-15
FFT_FROM = 2000       # lengths from which a product goes through the FFT


@dataclass
class Night:
    sessions: int
    distribution: list      # [(night's result, probability)], ascending
    expected: float         # expected result of the night
    ahead: float            # chance the night ends with more money than it began
    points: dict            # 5, 50 and 95 % points of the result
    risk: float = None      # the amount asked about
    risk_chance: float = None   # chance of losing more than `risk`
    hours: float = None     # expected hours at the table's pace
    cut: float = 0.0        # probability cut from the tails
    exact: bool = True

    def to_json(self):
        return {"sessions": self.sessions, "expected": self.expected, "ahead": self.ahead,
                "points": {f"{k}%": v for k, v in self.points.items()}, "risk": self.risk,
                "risk_chance": self.risk_chance, "hours": self.hours, "exact": self.exact,
                "cut": self.cut, "distribution": [[x, p] for x, p in self.distribution]}


def _lattice(results):
    """Cents of every result, their common step and the lowest."""
    cents = [round(x * 100) for x, _ in results]
    step = 0
    for c in cents:
        step = math.gcd(step, c - cents[0])
    return cents, step or 1, min(cents)


def _times(a, b):
    import numpy as np
    if min(len(a), len(b)) < FFT_FROM:
        out = np.convolve(a, b)
    else:
        n = len(a) + len(b) - 1
        size = 1 << (n - 1).bit_length()
        out = np.fft.irfft(np.fft.rfft(a, size) * np.fft.rfft(b, size), size)[:n]
    return np.clip(out, 0.0, None)


def _trim(p, lo):
    """Cut the tails under TAIL: (array, new lowest index, mass cut)."""
    import numpy as np
    keep = np.flatnonzero(p > TAIL)
    if not len(keep):
        return p, lo, 0.0
    a, b = keep[0], keep[-1] + 1
    cut = float(p[:a].sum() + p[b:].sum())
    return p[a:b], lo + a, cut


def convolve(results, n):
    """Distribution of the sum of n independent results drawn from
    `results` [(amount, probability)]: (lowest cents, step, probabilities, cut)."""
    import numpy as np
    cents, step, low = _lattice(results)
    one = np.zeros((max(cents) - low) // step + 1)
    for c, (_, p) in zip(cents, results):
        one[(c - low) // step] += p
    total, total_lo = np.ones(1), 0          # the sum of no results: 0
    power, power_lo = one, 0
    cut = 0.0
    k = n
    while k:
        if k & 1:
            total = _times(total, power)
            total_lo = total_lo + power_lo
            total, total_lo, c = _trim(total, total_lo)
            cut += c
        k >>= 1
        if k:
            power = _times(power, power)
            power_lo = 2 * power_lo
            power, power_lo, c = _trim(power, power_lo)
    # Index i of the total stands for n * low + step * (total_lo + i) cents.
    return n * low, step, total_lo, total, cut


def night(session_money, n, risk=None, hours_per_session=None):
    """The night of n sessions from one session's real money (money.Money)."""
    import numpy as np
    results = [(x - session_money.initial, p) for x, p in session_money.distribution]
    base, step, first, p, cut = convolve(results, n)
    amounts = (base + step * (first + np.arange(len(p)))) / 100
    mass = p.sum()
    cdf = np.cumsum(p) / mass
    points = {q: float(amounts[min(len(amounts) - 1, int(np.searchsorted(cdf, q / 100 - 1e-12)))])
              for q in (5, 50, 95)}
    keep = p > 0
    dist = [(round(float(x), 2), float(q)) for x, q in zip(amounts[keep], p[keep])]
    out = Night(n, dist, n * session_money.expected, float(p[amounts > 1e-9].sum()), points,
                cut=cut, exact=session_money.exact)
    if risk is not None:
        out.risk = risk
        out.risk_chance = float(p[amounts < -risk - 1e-9].sum())
    if hours_per_session is not None:
        out.hours = n * hours_per_session
    return out


def picture(nt, path, title, currency="EUR"):
    """PNG of the night's result: binned, in percent, mean and 5/95 % points marked."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    from ..base import pngfile
    from .money import bins
    fig = Figure(figsize=(8, 4.5), dpi=100)
    ax = fig.add_subplot()
    lefts, widths, percents = bins(nt.distribution, count=60)
    ax.bar(lefts, percents, width=widths, align="edge", color="#3b6ea5", edgecolor="white", linewidth=0.3)
    ax.axvline(0, color="#555555", linewidth=0.8)
    ax.axvline(nt.expected, color="#222222", linestyle=":", label=f"mean {nt.expected:+,.2f}")
    ax.axvline(nt.points[5], color="#c0392b", linestyle="--", label=f"5 % point {nt.points[5]:+,.2f}")
    ax.axvline(nt.points[95], color="#2a9d3a", linestyle="--", label=f"95 % point {nt.points[95]:+,.2f}")
    ax.set_xlabel(f"result of the night in real money ({currency})")
    ax.set_ylabel("% of nights")
    ax.legend(loc="upper right", fontsize=8)
    fig.suptitle(f"A night of {nt.sessions:,} sessions", x=0.02, y=0.97, ha="left", fontweight="bold")
    ax.set_title(f"{title}\nahead after the night {nt.ahead * 100:.2f} %", loc="left", fontsize=9)
    fig.subplots_adjust(top=0.8)
    pngfile.save(fig, path)
    return path
