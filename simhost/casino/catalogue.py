"""The simulated casino's tables and how they plan chips for a stake.

All planning is done in whole cents, so a plan adds up to the stake exactly
whenever the table's chips can make it.
"""
from dataclasses import dataclass
from functools import reduce
from math import gcd


@dataclass(frozen=True)
class TableKind:
    """A kind of table the simulated casino runs: its chips, limits and pace."""
    name: str
    title: str
    chips: tuple            # chip values in cents, ascending
    max_number: int         # most that may stand on one number, in cents
    max_total: int          # most that may stand on the whole layout, in cents
    doubles: bool           # a double button, so the host plans with doubles
    window: float = 15.0    # seconds the betting window stays open
    spin: float = 10.0      # seconds from closing to the result
    pause: float = 5.0      # seconds from the result to the next window

    def chip_values(self):
        return [to_amount(c) for c in self.chips]


TABLES = {
    t.name: t for t in (
        TableKind("classic", "Classic European", (10, 20, 50, 100, 200, 500, 2500, 10000),
                  max_number=10000, max_total=500000, doubles=False),
        TableKind("speed", "Speed Roulette", (20, 100, 500, 2500, 10000),
                  max_number=5000, max_total=250000, doubles=True, window=10.0, spin=8.0, pause=3.0),
        TableKind("vip", "VIP Salon", (100, 500, 2500, 10000, 50000),
                  max_number=250000, max_total=5000000, doubles=True, window=20.0, spin=12.0, pause=6.0),
        TableKind("micro", "Micro Stakes", (1, 5, 10, 25, 50, 100),
                  max_number=2000, max_total=50000, doubles=False),
    )
}
# Windows short enough to watch a session live, long enough for the clicks.
REALTIME_PACE = dict(window=4.0, spin=2.0, pause=1.0)


def to_cents(amount):
    return int(round(float(amount) * 100))


def to_amount(cents):
    return round(cents / 100, 2)


def combination(target, chips):
    """Few chips (cents) adding up to `target` cents: {chip: count}, largest first.

    When the chips cannot make the target exactly, the largest amount below it
    that they can make. Returns (plan, amount made).
    """
    chips = sorted(set(c for c in chips if c > 0))
    if target <= 0 or not chips:
        return {}, 0
    # Largest chip first: exact and fewest for the usual 1-2-5 chip sets.
    plan, rest = {}, target
    for chip in reversed(chips):
        if rest >= chip:
            plan[chip], rest = divmod(rest, chip)
    if rest == 0:
        return plan, target
    step = reduce(gcd, chips)
    units = target // step
    # Fewest-coins table over multiples of the chips' common divisor.
    inf = units + 1
    best = [0] + [inf] * units
    last = [0] * (units + 1)
    scaled = [c // step for c in chips]
    for amount in range(1, units + 1):
        for chip in scaled:
            if chip <= amount and best[amount - chip] + 1 < best[amount]:
                best[amount] = best[amount - chip] + 1
                last[amount] = chip
    made = units
    while best[made] == inf:
        made -= 1
    plan = {}
    rest = made
    while rest:
        plan[last[rest] * step] = plan.get(last[rest] * step, 0) + 1
        rest -= last[rest]
    return dict(sorted(plan.items(), reverse=True)), made * step


def double_plan(target, chips):
    """Chips then doubles for `target` cents on each number.

    Lays a smaller amount and presses double d times when that needs fewer
    actions than laying the whole amount. Returns (bets, doubles, amount made)
    with bets and doubles of equal length, read in parallel.
    """
    best = None
    d = 0
    while target and target % (1 << d) == 0:
        base = target >> d
        plan, made = combination(base, chips)
        if made == base:
            cost = sum(plan.values()) + d
            if best is None or cost < best[0]:
                best = (cost, plan, d)
        d += 1
    if best is None:  # no exact plan: lay what the chips can make
        plan, made = combination(target, chips)
        best = (0, plan, 0)
    _, plan, d = best
    bets = [c for c, n in plan.items() for _ in range(n)]
    doubles = [0] * len(bets)
    if d:
        if not bets:
            bets, doubles = [0], [0]
        doubles[-1] = d
    made = sum(bets) << d
    return bets, doubles, made
