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

from ..base import rules
from ..casino.catalogue import TABLES
from . import limit as limits_of
from .results import live_odds, live_odds_many

BUDGET = 12_000       # chains scored by a search at most
BEAM = 6              # sequences carried from one length to the next
COARSE = 80           # stakes tried when a step is added
NEAR = 6              # grid positions either side tried when a step is refined


def score(base_unit, progression, s):
    """The exact live odds of one setting."""
    return live_odds(base_unit, progression, s.balance, s.goal, s.max_loss, table_max=s.table_max,
                     sectors=s.sectors, wait=s.wait)


def score_many(settings, s):
    """The exact live odds of many settings [(base unit, progression)], in
    order: the one place the tuner solves chains, all of them together on
    the compiled solver's threads."""
    return live_odds_many([(u, list(p)) for u, p in settings], s.balance, s.goal, s.max_loss,
                          table_max=s.table_max, sectors=s.sectors, wait=s.wait)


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
    objective: Objective = Objective()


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
    player's own (base unit, progression), scored beside them. `progress`
    is called as progress(settings scored, progression lengths searched,
    max_steps): how many settings are scored is not known beforehand, how
    many lengths are searched is."""
    started = time.perf_counter()
    grid = _grid(s, max_bet)
    seen = {}
    scored = []
    searched = 0

    def evaluate_all(many):
        """Candidates of many stake sequences, scored together; None past the budget."""
        fresh = list(dict.fromkeys(x for x in many if x not in seen))[:max(0, budget - len(scored))]
        settings = [setting_of(x) for x in fresh]
        for x, (unit, prog), lv in zip(fresh, settings, score_many(settings, s)):
            seen[x] = Candidate(x, unit, prog, lv)
            scored.append(seen[x])
        if progress and fresh:
            progress(len(scored), searched, max_steps)
        return [seen.get(x) for x in many]

    def evaluate(stakes):
        return evaluate_all([stakes])[0]

    def better(a, b):
        return b is None or (a is not None and objective.key(a) > objective.key(b))

    notes = []
    if not grid:
        notes.append("no stake the table takes fits between the loss floor and the goal line")
    limit = limits_of.limits(s.balance, s.goal, s.max_loss, s.table, max_bet)
    singles = [c for c in evaluate_all([(g,) for g in grid]) if c is not None]
    # The best rule's own stakes along a run of misses from the start: a
    # progression that plays it as far as the strategy's books can follow.
    seeds = [c for c in evaluate_all(list(_limit_runs(limit[0], s, max_steps))) if c is not None]
    beam = sorted(singles + seeds, key=objective.key, reverse=True)[:BEAM]
    searched = 1
    if progress:
        progress(len(scored), searched, max_steps)
    coarse = [grid[i] for i in _spread(grid, COARSE)]
    index = {g: i for i, g in enumerate(grid)}
    for length in range(2, max_steps + 1):
        grown = []
        for base in beam:
            if len(base.stakes) != length - 1:
                continue             # a seed already this long or longer: carried as it is
            best = None
            for c in evaluate_all([base.stakes + (g,) for g in coarse]):
                if better(c, best):
                    best = c
            if best is None:
                continue
            improved = True
            while improved:
                improved = False
                for pos in range(len(best.stakes)):
                    i = index[best.stakes[pos]]
                    near = [best.stakes[:pos] + (grid[j],) + best.stakes[pos + 1:]
                            for j in range(max(0, i - NEAR), min(len(grid), i + NEAR + 1))]
                    for c in evaluate_all(near):
                        if better(c, best):
                            best, improved = c, True
            grown.append(best)
        searched = length
        if progress:
            progress(len(scored), searched, max_steps)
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
    return Tuned(best, scored, limit, time.perf_counter() - started, mine, notes, objective)


def _limit_runs(lim, s, max_steps):
    """Stake sequences (cents) of the best rule after 0, 1, 2 ... misses in a row."""
    money = rules.Money.of(s.balance, s.goal, s.max_loss)
    balance, run = money.initial_balance, []
    for _ in range(max_steps):
        stake = lim.best_stake.get(round(balance, 2))
        if stake is None:
            break
        run.append(round(stake * 100))
        yield tuple(run)
        balance = round(balance - rules.step(stake, 1.0).bet, 2)


def seconds_per_spin(table):
    kind = TABLES[table]
    return kind.window + kind.spin + kind.pause


def distinct(best, count):
    """The best few, without variants of one shown that differ only in steps
    too rarely reached to move the chance of winning by 0.005 points."""
    shown = []
    for c in best:
        if any(abs(c.won - d.won) < 5e-5 and c.stakes[:2] == d.stakes[:2] for d in shown):
            continue
        shown.append(c)
        if len(shown) == count:
            break
    return shown
