"""The most any betting system can reach with this money at this table.

At every booked balance a player may lay any stake per number the table's
chips make (at least its smallest chip, at most its most per number), 13
times over, rounded as the strategy rounds; a hit books 36 stakes; a bet is
laid only where the strategy's floor check lets it. The best chance of
reaching the goal line over every such staking rule is found on the cents
lattice by modified policy iteration (compiled, simhost._chains.limit).

Why it is exact to the tolerance stated: the values only rise from 0 and
are never above what the rule kept reaches, so they are a lower bound; every
bet loses on average at least `drift` cents, so no rule lasts longer than
`horizon` bets on average, and the best rule can gain at most the last
sweep's residual per bet over them: the upper bound is value + residual ×
horizon.
"""
import math
from dataclasses import dataclass
from functools import lru_cache

from ..base import rules
from ..casino.catalogue import TABLES
from . import amounts, compiled

WHY = ("every bet loses on average, so the fewer and larger the bets that reach the goal, the "
       "better; this is the best over every way of choosing stakes, worked out balance by balance")
MAX_WORK = 2e9       # balances times stakes weighed by one sweep, at most


@dataclass(frozen=True)
class Limit:
    won: float                # the best chance of reaching the goal line from the start
    tolerance: float          # the true best is within [won, won + tolerance]
    hit: float                # chance a bet counts as a hit: 11/37 booked, 13/37 in real money
    states: int               # balances solved
    stakes: int               # stakes the table offers for this money
    best_stake: dict          # balance -> stake per number that reaches the best (None: no bet helps)
    first_stake: float        # the stake to lay at the start (None when none helps)

    def to_json(self):
        return {"won": self.won, "tolerance": self.tolerance, "states": self.states,
                "stakes": self.stakes, "first_stake": self.first_stake}


@lru_cache(maxsize=16)
def chip_grid(table):
    """Every stake per number (cents) the table's chips make, from its smallest
    chip to its most per number, ascending."""
    kind = TABLES[table]
    step = math.gcd(*kind.chips)
    units = kind.max_number // step
    made = bytearray(units + 1)
    made[0] = 1
    for c in (c // step for c in kind.chips):
        for u in range(c, units + 1):
            if made[u - c]:
                made[u] = 1
    return tuple(u * step for u in range(units + 1) if made[u] and u * step >= kind.chips[0])


def stake_grid(table, max_bet=None):
    grid = chip_grid(table)
    if max_bet is not None:
        grid = tuple(s for s in grid if rules.step(s / 100, 1.0).bet <= max_bet)
    return grid


def solve(balance, goal, max_loss, stakes_cents, hit=rules.HIT, table_max=None):
    """The limit over the given stakes per number (cents); `hit` the chance a
    bet pays (rules.HIT as the strategy books, rules.TABLE_HIT in real money)."""
    money = rules.Money.of(balance, goal, max_loss)
    start = amounts.cents(money.initial_balance)
    floor_c = amounts.at_least(money.floor)
    goal_c = amounts.at_least(money.goal_line)
    amounts.check_range(start, floor_c, goal_c)
    if start >= goal_c:
        return Limit(1.0, 0.0, hit, 0, 0, {}, None)
    laid = []
    for s in sorted(set(stakes_cents)):
        st = rules.step(s / 100, 1.0, table_max)
        if not st.allowed or st.bet <= 0:
            continue
        fits = amounts.stake_fits(st.bet, money.floor)
        if fits >= goal_c:
            break                      # larger stakes fit nowhere below the goal line
        laid.append((amounts.cents(st.bet), amounts.cents(st.payout), fits, st.per_number))
    laid.sort()
    if not laid or start < floor_c:
        return Limit(0.0, 0.0, hit, 0, len(laid), {}, None)
    bets = [b for b, _, _, _ in laid]
    payouts = [w for _, w, _, _ in laid]
    fits = [f for _, _, f, _ in laid]
    for i in range(1, len(fits)):      # a larger bet never fits where a smaller does not
        fits[i] = max(fits[i], fits[i - 1])
    g = 0
    for b, w in zip(bets, payouts):
        g = math.gcd(g, b, w)
    lo = -((start - floor_c) // g)
    hi = -((start - goal_c) // g)
    n = hi - lo
    if n * len(laid) > MAX_WORK:
        raise amounts.OutOfRange(f"{n:,} balances times {len(laid):,} stakes: too many to find the limit of "
                                 "any betting system")
    drift = min(b - hit * w for b, w in zip(bets, payouts))
    if drift <= 0:
        raise ValueError("a stake that does not lose on average: no limit below 1")
    horizon = (goal_c - floor_c) / drift
    if compiled.available:
        values, chosen, residual, _, _ = compiled._chains.limit(start, goal_c, g, lo, n, bets, payouts, fits,
                                                               hit, horizon)
    else:                                         # pragma: no cover - never-built checkout
        values, chosen, residual = _solve_python(start, goal_c, g, lo, n, bets, payouts, fits, hit, horizon)
    tolerance = residual * horizon + 1e-13 * n ** 0.5
    j0 = -lo
    best = {(start + g * (lo + j)) / 100: (laid[k][3] if k >= 0 else None) for j, k in enumerate(chosen)}
    first = laid[chosen[j0]][3] if chosen[j0] >= 0 else None
    return Limit(values[j0], tolerance, hit, n, len(laid), best, first)


def _solve_python(start, goal_c, g, lo, n, bets, payouts, fits, hit, horizon):
    """The same iteration in plain Python, for a checkout never built."""
    v = [0.0] * n
    arg = [-1] * n
    down = [b // g for b in bets]
    up = [(w - b) // g for b, w in zip(bets, payouts)]
    fit = [sum(1 for f in fits if start + g * (lo + j) >= f) for j in range(n)]

    def at(j):
        return 1.0 if j >= n else 0.0 if j < 0 else v[j]
    residual = 0.0
    for _ in range(200):
        residual = 0.0
        for j in range(n - 1, -1, -1):
            best, a = v[j], arg[j]
            for k in range(fit[j] - 1, -1, -1):
                w = hit * at(j + up[k]) + (1 - hit) * at(j - down[k])
                if w > best:
                    best, a = w, k
            residual = max(residual, best - v[j])
            v[j], arg[j] = best, a
        if residual * horizon <= 1e-12:
            break
        for _ in range(5000):
            change = 0.0
            for j in range(n - 1, -1, -1):
                if arg[j] >= 0:
                    k = arg[j]
                    w = hit * at(j + up[k]) + (1 - hit) * at(j - down[k])
                    if w > v[j]:
                        change, v[j] = max(change, w - v[j]), w
            if change * horizon <= 1e-15:
                break
    return v, arg, residual


def limits(balance, goal, max_loss, table, max_bet=None):
    """The two limits at a table: as the strategy books hits (11 in 37) and
    in real money (any of the 13 pockets laid, 13 in 37)."""
    grid = stake_grid(table, max_bet)
    table_max = TABLES[table].max_number / 100
    return (solve(balance, goal, max_loss, grid, rules.HIT, table_max),
            solve(balance, goal, max_loss, grid, rules.TABLE_HIT, table_max))

