"""One simulated roulette table: betting windows on a clock, chips, results.

The table keeps its own bankroll in cents and settles every chip it holds
when the ball lands, so its balance is known independently of whatever the
player's strategy books for itself.
"""
import random
from dataclasses import dataclass, field

from .tables import to_amount, to_cents
from .wheel import BLACK, neighbours


class TableClosed(RuntimeError):
    """The table stops dealing: the session ran past its spin limit."""


@dataclass
class Chip:
    kind: str      # "number" or "black"
    target: int    # the number, or 0 for an outside bet
    cents: int


@dataclass
class Round:
    """One spin: its window on the clock, the chips laid, and how it settled."""
    number: int
    open_at: float
    close_at: float
    result_at: float
    next_open: float
    chips: list = field(default_factory=list)
    undo: list = field(default_factory=list)   # undo stack: lists of chip indices, or ("double", n)
    result: int = None
    staked: int = 0
    returned: int = 0
    balance: int = 0        # bankroll after settlement, cents

    @property
    def settled(self):
        return self.result is not None

    def covered(self):
        """Pockets holding chips, in the order they were laid (wheel order for a click)."""
        return tuple(dict.fromkeys(c.target for c in self.chips if c.kind == "number"))

    def number_stake(self):
        return sum(c.cents for c in self.chips if c.kind == "number")


class SimTable:
    def __init__(self, spec, clock, seed=None, bankroll=0.0, results=(), max_spins=None,
                 on_event=None):
        self.spec = spec
        self.clock = clock
        self.rng = random.Random(seed)
        self.scripted = list(results)    # results dealt first, before the generator's
        self.bankroll = to_cents(bankroll)
        self.start_bankroll = self.bankroll
        self.max_spins = max_spins
        self.on_event = on_event or (lambda kind, **info: None)
        self.section_length = 1
        self.selected = None             # chip value in cents
        self.rounds = []
        self.rejected = []               # (round, action, reason)
        self.counts = dict(chips=0, doubles=0, undos=0)
        self._start_round(clock.time())

    # --- the clock ---------------------------------------------------------
    def _start_round(self, at):
        if self.max_spins is not None and len(self.rounds) >= self.max_spins:
            raise TableClosed(f"the table closed after {self.max_spins} spins")
        s = self.spec
        close = at + s.window
        result = close + s.spin
        self.rounds.append(Round(len(self.rounds) + 1, at, close, result, result + s.pause))

    @property
    def current(self):
        return self.rounds[-1]

    def sync(self):
        """Bring the table up to the clock: settle and open rounds that are due."""
        now = self.clock.time()
        while True:
            r = self.current
            if not r.settled and now >= r.result_at:
                self._settle(r)
            elif r.settled and now >= r.next_open:
                self._start_round(r.next_open)
            else:
                return now

    def is_open(self):
        now = self.sync()
        r = self.current
        return not r.settled and r.open_at <= now < r.close_at

    def wait_open(self):
        while not self.is_open():
            r = self.current
            self.clock.wait_until(r.next_open if r.settled else r.result_at)
        return True

    def wait_closed(self):
        now = self.sync()
        r = self.current
        if not r.settled and now < r.close_at:
            self.clock.wait_until(r.close_at)
            self.sync()
        return True

    def last_result(self):
        now = self.sync()
        r = self.current
        if not r.settled and now >= r.close_at:
            # The ball is still spinning: the reading comes when it lands.
            self.clock.wait_until(r.result_at)
            self.sync()
        # Only the newest round can be unsettled: look back from it, not through every spin.
        for r in reversed(self.rounds[-2:]):
            if r.settled:
                return r.result
        return None

    # --- the wheel -----------------------------------------------------------
    def _draw(self):
        return self.scripted.pop(0) if self.scripted else self.rng.randrange(37)

    def _settle(self, r):
        r.result = self._draw()
        r.staked = sum(c.cents for c in r.chips)
        for c in r.chips:
            if c.kind == "number" and c.target == r.result:
                r.returned += 36 * c.cents          # 35 to 1 and the stake back
            elif c.kind == "black" and r.result in BLACK:
                r.returned += 2 * c.cents
        self.bankroll += r.returned
        r.balance = self.bankroll
        self.on_event("result", round=r)

    # --- the player's actions ------------------------------------------------
    def _reject(self, action, reason):
        self.rejected.append((self.current.number, action, reason))
        self.on_event("rejected", action=action, reason=reason)
        return False

    def select_chip(self, value):
        cents = to_cents(value)
        if cents not in self.spec.chips:
            self.selected = None
            return self._reject("chip", f"no {to_amount(cents)} chip at this table")
        self.selected = cents
        return True

    def _lay(self, action, chips):
        if not self.is_open():
            return self._reject(action, "betting is closed")
        if self.selected is None:
            return self._reject(action, "no chip selected")
        r = self.current
        cost = sum(c.cents for c in chips)
        if cost > self.bankroll:
            return self._reject(action, "not enough balance")
        if any(v > self.spec.max_number for v in _per_number(r.chips + chips).values()):
            return self._reject(action, "above the table's maximum on one number")
        first = len(r.chips)
        r.chips.extend(chips)
        r.undo.append(list(range(first, len(r.chips))))
        self.bankroll -= cost
        self.counts["chips"] += len(chips)
        return True

    def click_wheel(self, number):
        pockets = neighbours(int(number), self.section_length)
        cents = self.selected or 0
        return self._lay("wheel", [Chip("number", n, cents) for n in pockets])

    def click_black(self):
        return self._lay("black", [Chip("black", 0, self.selected or 0)])

    def double(self):
        if not self.is_open():
            return self._reject("double", "betting is closed")
        r = self.current
        cost = sum(c.cents for c in r.chips)
        if cost > self.bankroll:
            return self._reject("double", "not enough balance")
        if any(2 * v > self.spec.max_number for v in _per_number(r.chips).values()):
            return self._reject("double", "above the table's maximum on one number")
        for c in r.chips:
            c.cents *= 2
        r.undo.append(("double",))
        self.bankroll -= cost
        self.counts["doubles"] += 1
        return True

    def undo(self):
        if not self.is_open():
            return self._reject("undo", "betting is closed")
        r = self.current
        if not r.undo:
            return self._reject("undo", "nothing to undo")
        last = r.undo.pop()
        if last == ("double",):
            for c in r.chips:
                c.cents //= 2
                self.bankroll += c.cents
        else:
            for i in sorted(last, reverse=True):
                self.bankroll += r.chips.pop(i).cents
        self.counts["undos"] += 1
        return True

    @property
    def balance(self):
        return to_amount(self.bankroll)


def _per_number(chips):
    out = {}
    for c in chips:
        if c.kind == "number":
            out[c.target] = out.get(c.target, 0) + c.cents
    return out
