"""The strategy's state, followed from outside one spin at a time.

The strategy keeps its sectors' miss counts, which sectors are primed, the
step of the progression and its booked balance to itself. Its rules are
deterministic, so the host can follow them from the results its own table
dealt and the session's settings, with the same arithmetic: this is what the
live view shows, and what an interrupted session is recorded with.

At the simulated table every pass of the strategy meets one betting window
and reads that window's result, so one `spin(result)` is one pass.
"""
import operator
from array import array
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
        if type(results) in (list, tuple, array) and self._balance_stays():
            read = self._follow_still(results)
            if self.ended or read == len(results):
                return self.reads
            results = results[read:]    # too many states to number: the rest pass by pass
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

    def _balance_stays(self):
        """Every stake rounds to nothing and the balance is not a zero (whose
        sign a settlement may turn): no pass can move the balance, nor end
        the session after it, for the balance was clear of those checks."""
        return (bool(self.balance) and all(step.still for step in self.steps)
                and not rules.stop_after_pass(self.balance, self.money))

    def _follow_still(self, results):
        """follow() while the balance cannot move: what a pass does then
        depends on the strategy's state and the sectors holding its result
        alone, and a miss count matters only up to the wait. Each such state
        is numbered once and each step from it worked out once, by the same
        rules as a pass (`_step`); a pass is then one look-up. The counts of
        misses are worked out from the results at the end. Many sectors with
        a long wait make many states: past STATES the state reached is
        written back and follow() goes on pass by pass. Returns how many
        results were read."""
        rb = _pockets_of(results)
        uniq = tuple(dict.fromkeys(self.sectors))
        times = tuple(self.sectors.count(s) for s in uniq)
        pockets = self._pockets
        # The listed sectors holding each pocket, in the order listed; pocket 37 stands for any other reading.
        inside = [tuple(s for s in uniq if p in pockets[s]) for p in range(rules.POCKETS)] + [()]
        alike = {}
        for p, held in enumerate(inside):
            alike.setdefault(held, []).append(p)
        balance, money, steps, wait = self.balance, self.money, self.steps, self.wait
        stops = [rules.stop_before_bet(balance, step, money) for step in steps]
        # A state's row of 128 entries in `table`: the next state for each
        # pocket (UNKNOWN until met), or STOP for every pocket when the state
        # stops before its bet. Bit 64 of a row's start: the state bets.
        UNKNOWN, STOP, BETS = -1, -2, 64
        table, states, number = [], [], {}

        def row(state):
            found = number.get(state)
            if found is None:
                if len(states) == self.STATES:
                    raise _TooManyStates
                betting, active, idx = state[:3]
                placed = betting and active is not None
                found = number[state] = len(states) * 128 + (BETS if placed else 0)
                states.append(state)
                table.extend([UNKNOWN] * 128)
                if placed and stops[idx]:
                    table[found:found + 38] = [STOP] * 38
            return found

        def learn(at, pocket):
            held = inside[pocket]
            nxt = row(self._step(states[at >> 7], held, uniq, times))
            for p in alike[held]:
                table[at + p] = nxt
            return nxt

        caps = tuple(min(self.miss[s], wait) if wait > 0 and not self.primed[s] else 0 for s in uniq)
        at = row((self.betting, self.active, self.step_idx, caps, tuple(self.primed[s] for s in uniq)))
        bets, ended = 0, None
        dealt = iter(rb)
        unread = 0
        try:
            for r in dealt:
                nxt = table[at + r]
                if nxt < 0:
                    if nxt == STOP:
                        ended, unread = stops[states[at >> 7][2]], 1
                        break
                    nxt = learn(at, r)
                bets += at & BETS
                at = nxt
        except _TooManyStates:
            unread = 1
        read = len(rb) - operator.length_hint(dealt) - unread
        betting, active, idx, caps, primed = states[at >> 7]
        for s, k, p in zip(uniq, times, primed):
            last = rb.translate(_membership(pockets[s])).rfind(b"\x01", 0, read)
            self.miss[s] = self.miss[s] + k * read if last < 0 else k * (read - 1 - last)
            self.primed[s] = p
        first = self.reads
        self.spins.extend(range(first, first + read))
        self.balances.extend([balance] * read)
        self.reads, self.bets = first + read, self.bets + bets // BETS
        self.betting, self.active, self.step_idx, self.ended = betting, active, idx, ended
        return read

    STATES = 512

    def _step(self, state, held, uniq, times):
        """The state after one pass from `state` that read a result in the
        sectors `held`, with the balance standing still: the rules of spin()."""
        betting, active, idx, caps, primed = state
        wait = self.wait
        placed = betting and active is not None
        caps, primed = list(caps), list(primed)
        for i, s in enumerate(uniq):
            if s in held:
                caps[i] = 0
            else:
                caps[i] = min(caps[i] + times[i], wait) if wait > 0 else 0
                if wait > 0 and caps[i] >= wait:
                    primed[i] = True
        if not betting and wait > 0:
            for i, s in enumerate(uniq):
                if primed[i] and s in held:
                    active, betting, idx = s, True, 0
                    primed[i] = False
                    break
        if placed:
            hit = active in held
            idx = rules.next_step(idx, len(self.steps), hit)
            if hit and wait != 0:
                betting, active = False, None
        # A primed sector's count no longer matters until a hit sets it to 0.
        caps = [0 if p else c for c, p in zip(caps, primed)]
        return betting, active, idx, tuple(caps), tuple(primed)

    def series(self):
        """The balance graph as the strategy hands it over at its end: every
        window's point and a last one."""
        return self.spins + [self.reads], self.balances + [self.balance]

    def primed_sectors(self):
        return [s for s in self.miss if self.primed[s]]


class _TooManyStates(Exception):
    pass


def _pockets_of(results):
    """The results as bytes, one per pass: the pocket read, or 37 for any
    other reading (a number off the wheel, or no number)."""
    if type(results) is array:
        results = results.tolist()
    if set(map(type, results)) <= {int}:
        try:
            return bytes(results).translate(_CLAMPED)
        except ValueError:      # below 0 or above 255
            pass
    return bytes(n if 0 <= n < rules.POCKETS else rules.POCKETS for n in map(_read, results))


_CLAMPED = bytes(min(b, rules.POCKETS) for b in range(256))


def _membership(pockets):
    return bytes(1 if p in pockets else 0 for p in range(256))


def _read(x):
    return x if type(x) is int else _number(x)


def _number(x):
    try:
        return int(x)
    except (TypeError, ValueError, OverflowError):
        return -1
