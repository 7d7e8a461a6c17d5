"""The strategy's state, followed from outside one spin at a time.

The strategy keeps its sectors' miss counts, which sectors are primed, the
step of the progression and its booked balance to itself. Its rules are
deterministic, so the host can follow them from the results its own table
dealt and the session's settings, with the same arithmetic: this is what the
live view shows, and what an interrupted session is recorded with.

At the simulated table every pass of the strategy meets one betting window
and reads that window's result, so one `spin(result)` is one pass.
"""
from dataclasses import dataclass

from .sectors import SECTORS

SECTION = 13


@dataclass(slots=True)
class Spin:
    """What one pass did, as the strategy saw it."""
    number: int              # results read so far, this one included
    result: int
    action: str              # "bet", "watch", or "stop" (the strategy stopped before this window)
    sector: int = None       # the sector bet on
    step: int = None         # 1-based step of the progression of that bet
    stake: float = 0.0       # per number
    bet: float = 0.0
    hit: bool = None         # the bet's result, None when watching
    activated: int = None    # a sector a primed hit made the one to bet on
    balance: float = None    # booked balance after the pass
    ended: str = None        # why the session stopped after this pass, if it did


def normalised(sectors, progression, wait):
    """The settings as the strategy makes them safe at set-up."""
    try:
        seq = sectors if isinstance(sectors, (list, tuple)) else [int(sectors)]
        kept = [v for v in (int(x) for x in seq) if v in SECTORS]
    except (TypeError, ValueError):
        kept = []
    try:
        steps = [float(x) for x in progression] or [1.0]
    except (TypeError, ValueError):
        steps = [1.0]
    try:
        wait = max(0, int(wait))
    except (TypeError, ValueError):
        wait = 0
    return kept or [1], steps, wait


class Tracker:
    def __init__(self, sectors, progression, wait, base_unit, balance, goal, max_loss, table_max=None):
        self.sectors, self.progression, self.wait = normalised(sectors, progression, wait)
        self.base_unit = base_unit
        self.initial = round(balance, 2)
        self.balance = self.initial
        self.max_loss = round(max_loss, 2)
        self.goal = round(goal, 2)
        self.table_max = table_max        # most per number, None for no limit
        self.miss = {s: 0 for s in self.sectors}
        self.primed = {s: False for s in self.sectors}
        self.step_idx = 0
        self.active = None
        self.betting = self.wait == 0
        self.reads = 0
        self.spins, self.balances = [], []
        self.ended = None
        # A long session is followed spin by spin: the limits, each step's
        # stake, payout and table check and each sector's pockets are made
        # once, with the strategy's own roundings.
        self.floor = self.initial - self.max_loss
        self.goal_line = self.initial + self.goal
        self._stakes = []
        for m in self.progression:
            per = round(base_unit * m, 2)
            over = table_max is not None and not round(per, 2) <= table_max
            self._stakes.append((per, round(per * SECTION, 2), round(36 * per, 2), over))
        self._pockets = {sid: frozenset(SECTORS[sid]) for sid in self.sectors}

    def stake(self):
        per, bet, _, _ = self._stakes[self.step_idx]
        return per, bet

    def stop_before_bet(self):
        """Why the strategy would stop before its next bet, or None."""
        if self.betting and self.active is None and self.wait == 0:
            self.active = self.sectors[0]
        if not (self.betting and self.active is not None):
            return None
        _, bet, _, over = self._stakes[self.step_idx]
        if over:
            return "table maximum"
        if self.balance - bet < self.floor:
            return "loss floor"
        if self.balance >= self.goal_line:
            return "goal"
        return None

    def spin(self, result):
        """One pass that met a betting window and read `result`."""
        if self.ended:
            raise RuntimeError("the session has ended")
        why = self.stop_before_bet()
        if why:
            self.ended = why
            return Spin(self.reads, result, "stop", balance=self.balance, ended=why)
        per, bet, payout, _ = self._stakes[self.step_idx]
        self.spins.append(self.reads)
        self.balances.append(self.balance)
        out = Spin(self.reads + 1, result, "watch")
        placed = self.betting and self.active is not None
        if placed:
            out.action, out.sector, out.step, out.stake, out.bet = "bet", self.active, self.step_idx + 1, per, bet
            self.balance = round(self.balance - bet, 2)
        self.reads += 1
        r = result if type(result) is int else _number(result)
        pockets, miss = self._pockets, self.miss
        for s in self.sectors:
            miss[s] = 0 if r in pockets[s] else miss[s] + 1
        if self.wait > 0:
            for s in self.sectors:
                if miss[s] >= self.wait:
                    self.primed[s] = True
        if not self.betting and self.wait > 0:
            hit = [s for s in self.sectors if self.primed[s] and r in pockets[s]]
            if hit:
                self.active, self.betting, self.step_idx = hit[0], True, 0
                self.primed[hit[0]] = False
                out.activated = hit[0]
        if placed and self.active is not None:
            out.hit = r in pockets[self.active]
            if out.hit:
                self.balance = round(self.balance + payout, 2)
                self.step_idx = 0
                if self.wait != 0:
                    self.betting, self.active = False, None
            else:
                self.step_idx = min(self.step_idx + 1, len(self.progression) - 1)
        if self.balance < self.floor:
            self.ended = "loss floor"
        elif self.balance >= self.goal_line:
            self.ended = "goal"
        out.balance, out.ended = self.balance, self.ended
        return out

    def series(self):
        """The balance graph as the strategy hands it over at its end: every
        window's point and a last one."""
        return self.spins + [self.reads], self.balances + [self.balance]

    def primed_sectors(self):
        return [s for s in self.miss if self.primed[s]]


def _number(x):
    try:
        return int(x)
    except (TypeError, ValueError, OverflowError):
        return -1
