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

from ..base import rules
from ..base.sectors import SECTORS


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
        self.money = rules.Money.of(balance, goal, max_loss)
        self.initial = self.balance = self.money.initial_balance
        self.table_max = table_max        # most per number, None for no limit
        # Each step's stake, bet, payout and the table's check, made once.
        self.steps = rules.steps(base_unit, self.progression, table_max)
        self.miss = {s: 0 for s in self.sectors}
        self.primed = {s: False for s in self.sectors}
        self.step_idx = 0
        self.active = None
        self.betting = self.wait == 0
        self.reads = 0
        self.bets = 0
        self.spins, self.balances = [], []
        self.ended = None
        self._pockets = {sid: frozenset(SECTORS[sid]) for sid in self.sectors}

    def stake(self):
        step = self.steps[self.step_idx]
        return step.per_number, step.bet

    def next_step(self):
        return self.steps[self.step_idx]

    def stop_before_bet(self):
        """Why the strategy would stop before its next bet, or None."""
        if self.betting and self.active is None and self.wait == 0:
            self.active = self.sectors[0]
        if not (self.betting and self.active is not None):
            return None
        return rules.stop_before_bet(self.balance, self.steps[self.step_idx], self.money)

    def spin(self, result):
        """One pass that met a betting window and read `result`."""
        if self.ended:
            raise RuntimeError("the session has ended")
        why = self.stop_before_bet()
        if why:
            self.ended = why
            return Spin(self.reads, result, "stop", balance=self.balance, ended=why)
        step = self.steps[self.step_idx]
        self.spins.append(self.reads)
        self.balances.append(self.balance)
        out = Spin(self.reads + 1, result, "watch")
        placed = self.betting and self.active is not None
        if placed:
            out.action, out.sector, out.step, out.stake, out.bet = \
                "bet", self.active, self.step_idx + 1, step.per_number, step.bet
            self.bets += 1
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
        if placed:
            out.hit = r in pockets[self.active]
            self.balance = step.settle(self.balance, out.hit)
            self.step_idx = rules.next_step(self.step_idx, len(self.steps), out.hit)
            if out.hit and self.wait != 0:
                self.betting, self.active = False, None
        self.ended = rules.stop_after_pass(self.balance, self.money)
        out.balance, out.ended = self.balance, self.ended
        return out

    def follow(self, results):
        """Every pass over `results` until the strategy stops; returns how many
        were read. The same passes as spin(), with no Spin made for each: a
        long session is followed in one go.

        The stop checks depend on nothing but the balance (and the step):
        a pass that left both as the last one checked, the same objects,
        is known to pass them again, so they are not worked out anew.

        A result in no listed sector changes nothing but the counts of
        misses, which all grow alike: each count is kept as the pass its
        run of misses began, and the pass at which that run primes the
        sector, so that such a result costs no work per sector. The counts
        are written back as the strategy keeps them at the end."""
        if self.ended:
            return self.reads
        self.stop_before_bet()
        pockets, miss, primed, wait = self._pockets, self.miss, self.primed, self.wait
        steps, length, money = self.steps, len(self.steps), self.money
        before, after = rules.stop_before_bet, rules.stop_after_pass
        # The progression's next position from each one, after a hit and after a loss.
        moved = (tuple(rules.next_step(i, length, False) for i in range(length)),
                 tuple(rules.next_step(i, length, True) for i in range(length)))
        # Each listed sector once, in the order listed, with how often it is
        # listed: a sector listed twice counts every miss twice.
        times = {s: self.sectors.count(s) for s in self.sectors}
        # The listed sectors holding each pocket, in that order (any other number is in none).
        holding = {p: held for p in range(rules.POCKETS)
                   if (held := tuple(s for s in times if p in pockets[s]))}
        first = reads = self.reads
        # Where each sector's run of misses began (its count then, `start`),
        # and the pass from which the run has primed it: misses counted one
        # by one prime a sector once its count reaches the wait.
        never = float("inf")
        start = dict(miss)
        since = dict.fromkeys(times, first)
        span = {s: max(1, -(-wait // k)) if wait > 0 else never for s, k in times.items()}
        due = {s: first + (max(1, -(-(wait - start[s]) // k)) if wait > 0 else never) for s, k in times.items()}
        balances = self.balances
        record = balances.append
        balance, idx, bets = self.balance, self.step_idx, self.bets
        betting, active = self.betting, self.active
        ended = None
        unchecked = object()
        passed_after = passed_before = unchecked     # the balance last found clear of each check
        passed_step = -1
        try:
            for r in results:
                placed = betting and active is not None
                if placed:
                    step = steps[idx]
                    if balance is not passed_before or idx != passed_step:
                        ended = before(balance, step, money)
                        if ended:
                            break
                        passed_before, passed_step = balance, idx
                record(balance)
                reads += 1
                if type(r) is not int:
                    r = _number(r)
                inside = holding.get(r, ())
                if inside:
                    for s in inside:
                        if reads > due[s]:
                            primed[s] = True
                        since[s] = reads
                        due[s] = reads + span[s]
                    if not betting and wait > 0:
                        for s in inside:
                            if primed[s]:
                                active, betting, idx = s, True, 0
                                primed[s] = False
                                break
                if placed:
                    bets += 1
                    hit = active in inside
                    if not (step.still and balance):
                        balance = step.settle(balance, hit)
                    # else nothing laid, nothing paid: the balance, rounded already, stays as it is.
                    idx = moved[hit][idx]
                    if hit and wait != 0:
                        betting, active = False, None
                if balance is not passed_after:
                    ended = after(balance, money)
                    if ended:
                        break
                    passed_after = balance
        finally:
            # One point per pass read, numbered by the results read before it.
            self.spins.extend(range(first, reads))
            for s, k in times.items():
                miss[s] = (start[s] if since[s] == first else 0) + k * (reads - since[s])
                if reads >= due[s]:
                    primed[s] = True
        self.balance, self.step_idx, self.reads, self.bets = balance, idx, reads, bets
        self.betting, self.active, self.ended = betting, active, ended
        return reads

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
