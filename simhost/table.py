"""One simulated roulette table: betting windows on a clock, chips, results.

The table keeps its own bankroll in cents and settles every chip it holds
when the ball lands, so its balance is known independently of whatever the
player's strategy books for itself. Settled spins go into the table's
ledger; only the spin in play is kept as an object.
"""
import random
from collections import Counter

from .ledger import Ledger
from .tables import to_amount, to_cents
from .wheel import BLACK, neighbours


class TableClosed(RuntimeError):
    """The table stops dealing: the session ran past its spin limit."""


class Chip:
    __slots__ = ("kind", "target", "cents")

    def __init__(self, kind, target, cents):
        self.kind = kind        # "number" or "black"
        self.target = target    # the number, or 0 for an outside bet
        self.cents = cents

    def __repr__(self):
        return f"Chip({self.kind!r}, {self.target}, {self.cents})"


class Round:
    """The spin in play: its window on the clock and the chips laid."""
    __slots__ = ("number", "open_at", "close_at", "result_at", "next_open", "chips", "undo", "result")

    def __init__(self, number, open_at, close_at, result_at, next_open):
        self.number = number
        self.open_at, self.close_at = open_at, close_at
        self.result_at, self.next_open = result_at, next_open
        self.chips = []
        # Undo stack: (first, end) of the chips an action laid, which are the
        # last ones on the layout when it is undone, or None for a double.
        self.undo = []
        self.result = None

    def covered(self):
        """Pockets holding chips, in the order they were laid (wheel order for a click)."""
        return tuple(dict.fromkeys(c.target for c in self.chips if c.kind == "number"))


class SimTable:
    def __init__(self, kind, clock, seed=None, bankroll=0.0, results=(), max_spins=None,
                 on_event=None):
        self.kind = kind
        self.clock = clock
        self.rng = random.Random(seed)
        self._getrandbits = self.rng.getrandbits
        self.scripted = list(results)    # results dealt first, before the generator's
        self.bankroll = to_cents(bankroll)
        self.start_bankroll = self.bankroll
        self.max_spins = max_spins
        self.on_event = on_event
        self.section_length = 1
        self.selected = None             # chip value in cents
        self.ledger = Ledger()
        self.refused = Counter()         # (action, reason) -> how often the table refused it
        self.last = None                 # the newest result
        self.opened_at = clock.time()
        self.current = None
        self._start_round(self.opened_at)

    # --- the clock ---------------------------------------------------------
    def _start_round(self, at):
        number = self.current.number + 1 if self.current else 1
        if self.max_spins is not None and number > self.max_spins:
            raise TableClosed(f"the table closed after {self.max_spins} spins")
        k = self.kind
        close = at + k.window
        result = close + k.spin
        self.current = r = Round(number, at, close, result, result + k.pause)
        return r

    # The table is asked about its clock several times a spin: the usual
    # answers (window open, nothing due) are found without the full sync.
    def sync(self):
        """Bring the table up to the clock: settle and open rounds that are due."""
        now = self.clock.time()
        r = self.current
        while True:
            if r.result is None:
                if now < r.result_at:
                    return now
                self._settle(r)
            else:
                if now < r.next_open:
                    return now
                r = self._start_round(r.next_open)

    def is_open(self):
        r = self.current
        now = self.clock.time()
        if r.result is None and r.open_at <= now < r.close_at:
            return True          # nothing is due before the window closes
        now = self.sync()
        r = self.current
        return r.result is None and r.open_at <= now < r.close_at

    def wait_open(self):
        r = self.current
        if r.result is None and self.clock.time() < r.close_at:
            return True          # open already (a round opens where the last one's pause ends)
        while True:
            now = self.sync()
            r = self.current
            if r.result is not None:
                self.clock.wait_until(r.next_open)
            elif now < r.close_at:
                return True
            else:
                self.clock.wait_until(r.result_at)

    def wait_closed(self):
        now = self.sync()
        r = self.current
        if r.result is None and now < r.close_at:
            self.clock.wait_until(r.close_at)
            if r.result_at <= r.close_at:     # a table whose ball lands as betting closes
                self.sync()
        return True

    def last_result(self):
        now = self.sync()
        r = self.current
        if r.result is None and now >= r.close_at:
            # The ball is still spinning: the reading comes when it lands.
            self.clock.wait_until(r.result_at)
            self.sync()
        return self.last

    @property
    def spins(self):
        """Spins settled so far."""
        return len(self.ledger)

    # --- the wheel -----------------------------------------------------------
    def _draw(self):
        if self.scripted:
            return self.scripted.pop(0)
        # randrange(37) as the generator makes it (6 bits, redrawn above 36),
        # without its argument checks on every spin.
        bits = self._getrandbits
        r = bits(6)
        while r >= 37:
            r = bits(6)
        return r

    def _settle(self, r):
        r.result = result = self._draw()
        self.last = result
        staked = returned = on_numbers = 0
        covered = ()
        if r.chips:
            for c in r.chips:
                staked += c.cents
                if c.kind == "number":
                    on_numbers += c.cents
                    if c.target == result:
                        returned += 36 * c.cents          # 35 to 1 and the stake back
                elif c.kind == "black" and result in BLACK:
                    returned += 2 * c.cents
            self.bankroll += returned
            covered = r.covered()
        self.ledger.append(result, staked, returned, self.bankroll, covered, on_numbers)
        if self.on_event is not None:
            self.on_event("result", round=self.ledger[-1])

    # --- the player's actions ------------------------------------------------
    def _reject(self, action, reason):
        self.refused[action, reason] += 1
        if self.on_event is not None:
            self.on_event("rejected", action=action, reason=reason)
        return False

    def select_chip(self, value):
        cents = to_cents(value)
        if cents not in self.kind.chips:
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
        cost = 0
        for c in chips:
            cost += c.cents
        if cost > self.bankroll:
            return self._reject(action, "not enough balance")
        if (chips[0].kind == "number"
                and any(v > self.kind.max_number for v in _per_number(r.chips + chips).values())):
            return self._reject(action, "above the table's maximum on one number")
        first = len(r.chips)
        r.chips.extend(chips)
        r.undo.append((first, len(r.chips)))
        self.bankroll -= cost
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
        if any(2 * v > self.kind.max_number for v in _per_number(r.chips).values()):
            return self._reject("double", "above the table's maximum on one number")
        for c in r.chips:
            c.cents *= 2
        r.undo.append(None)
        self.bankroll -= cost
        return True

    def undo(self):
        if not self.is_open():
            return self._reject("undo", "betting is closed")
        r = self.current
        if not r.undo:
            return self._reject("undo", "nothing to undo")
        last = r.undo.pop()
        if last is None:
            for c in r.chips:
                c.cents //= 2
                self.bankroll += c.cents
        else:
            first, end = last
            for c in r.chips[first:end]:
                self.bankroll += c.cents
            del r.chips[first:end]
        return True

    @property
    def balance(self):
        return to_amount(self.bankroll)

    def series(self):
        """The table's own balance over spins: (spin numbers from 0, amounts)."""
        return (list(range(len(self.ledger) + 1)),
                [to_amount(self.start_bankroll)] + [to_amount(c) for c in self.ledger.balances()])


def _per_number(chips):
    out = {}
    for c in chips:
        if c.kind == "number":
            out[c.target] = out.get(c.target, 0) + c.cents
    return out
