"""The tuner: the strategy's own settings with the best exact chance for the
player's money at a table.

A setting is a sequence of stakes per number on the table's chip grid; it
is played as the base unit that divides them all and whole multipliers.
Every candidate is scored by the exact live chain (`score`), never sampled.
The search: every single stake; then, one step longer at a time, the best
few sequences extended by a step from a coarse grid and refined one step at
a time over the nearby stakes until nothing better is found, within a
budget of chains scored.
"""
import math
import time
from dataclasses import dataclass, field

from .. import rules
from ..tables import TABLES
from . import limit as limits_of
from .results import live_odds

BUDGET = 12_000       # chains scored by a search at most
BEAM = 6              # sequences carried from one length to the next
COARSE = 80           # stakes tried when a step is added
NEAR = 6              # grid positions either side tried when a step is refined


def score(base_unit, progression, s):
    """The exact live odds of one setting. The one place the tuner solves a
    chain: a batch solve of many chains at once can stand in here."""
    return live_odds(base_unit, progression, s.balance, s.goal, s.max_loss, table_max=s.table_max,
                     sectors=s.sectors, wait=s.wait)


@dataclass(frozen=True)
class Objective:
    """What "best" means: the highest P(Won) (`min_won` None), or the least
    expected real-money loss among settings that win at least `min_won`."""
    min_won: float = None

    def key(self, c):
        won = c.won
        # Of equal settings the shorter progression reads best.
        steps = -len(c.progression)
        if self.min_won is None:
            return (won, -c.loss, steps)
        return (1, -c.loss, won, steps) if won >= self.min_won else (0, won, -c.loss, steps)

    def describe(self):
        if self.min_won is None:
            return "the highest chance of reaching the goal"
        return f"the least expected real-money loss with at least {self.min_won * 100:.2f} % won"


@dataclass
class Candidate:
    stakes: tuple          # cents per number at each step
    base_unit: float
    progression: tuple     # whole multipliers
    live: object           # LiveOdds

    @property
    def won(self):
        return self.live.won or 0.0 if self.live.solved and not self.live.never else 0.0

    @property
    def loss(self):
        """Expected real-money loss of one session: staked/37."""
        st = self.live.expected_staked
        return math.inf if st is None else st / rules.POCKETS


@dataclass
class Tuned:
    best: list             # Candidate, best first
    scored: list           # every Candidate scored, in the order scored
    limit: object          # (booked, real) limits.Limit
    seconds: float
    current: Candidate = None
    notes: list = field(default_factory=list)


def setting_of(stakes):
    """(base unit, whole multipliers) of a sequence of stakes in cents."""
    g = math.gcd(*stakes)
    return g / 100, tuple(x // g for x in stakes)


def _grid(s, max_bet):
    money = rules.Money.of(s.balance, s.goal, s.max_loss)
    room = money.goal_line - money.floor
    return [c for c in limits_of.stake_grid(s.table, max_bet) if rules.step(c / 100, 1.0).bet <= room]


def _spread(grid, count):
    if len(grid) <= count:
        return list(range(len(grid)))
    picks = {round((len(grid) - 1) * (i / (count - 1)) ** 2) for i in range(count)}
    return sorted(picks)


def search(s, max_steps=6, max_bet=None, objective=Objective(), budget=BUDGET, current=None, progress=None):
    """The best settings for `s` (oddsview.Settings); `current` is the
    player's own (base unit, progression), scored beside them."""
    started = time.perf_counter()
    grid = _grid(s, max_bet)
    seen = {}
    scored = []

    def evaluate(stakes):
        if stakes in seen:
            return seen[stakes]
        if len(scored) >= budget:
            return None
        unit, prog = setting_of(stakes)
        c = Candidate(stakes, unit, prog, score(unit, list(prog), s))
        seen[stakes] = c
        scored.append(c)
        if progress:
            progress(len(scored), budget)
        return c

    def better(a, b):
        return b is None or (a is not None and objective.key(a) > objective.key(b))

    notes = []
    if not grid:
        notes.append("no stake the table takes fits between the loss floor and the goal line")
    singles = [c for c in (evaluate((g,)) for g in grid) if c is not None]
    beam = sorted(singles, key=objective.key, reverse=True)[:BEAM]
    coarse = [grid[i] for i in _spread(grid, COARSE)]
    index = {g: i for i, g in enumerate(grid)}
    for length in range(2, max_steps + 1):
        grown = []
        for base in beam:
            best = None
            for g in coarse:
                c = evaluate(base.stakes + (g,))
                if better(c, best):
                    best = c
            if best is None:
                continue
            improved = True
            while improved:
                improved = False
                for pos in range(len(best.stakes)):
                    i = index[best.stakes[pos]]
                    for j in range(max(0, i - NEAR), min(len(grid), i + NEAR + 1)):
                        c = evaluate(best.stakes[:pos] + (grid[j],) + best.stakes[pos + 1:])
                        if better(c, best):
                            best, improved = c, True
            grown.append(best)
        if not grown:
            break
        beam = sorted({c.stakes: c for c in grown + beam}.values(), key=objective.key, reverse=True)[:BEAM]
    if len(scored) >= budget:
        notes.append(f"the search stopped at its budget of {budget:,} settings scored")
    mine = None
    if current is not None:
        unit, prog = current
        mine = Candidate(None, unit, tuple(prog), score(unit, list(prog), s))
    best = sorted(scored, key=objective.key, reverse=True)
    return Tuned(best, scored, limits_of.limits(s.balance, s.goal, s.max_loss, s.table, max_bet),
                 time.perf_counter() - started, mine, notes)


def seconds_per_spin(table):
    kind = TABLES[table]
    return kind.window + kind.spin + kind.pause
