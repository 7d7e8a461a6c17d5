"""One simulated roulette table: betting windows on a clock, chips, results.

The table keeps its own bankroll in cents and settles every chip it holds
when the ball lands, so its balance is known independently of whatever the
player's strategy books for itself. Settled spins go into the table's
ledger; only the spin in play is kept as an object.
"""
import random
from collections import Counter

from .ledger import Ledger
from .catalogue import to_amount, to_cents
from ..base.wheel import BLACK, neighbours


class TableClosed(RuntimeError):
    """The table stops dealing: the session ran past its spin limit."""


class Round:
    """The spin in play: its window on the clock and the chips on the layout.

    Chips are kept as sums: cents per pocket (in the order the pockets were
    first laid) and cents on black; an action's chips are all of one value.
    """
    __slots__ = ("number", "open_at", "close_at", "result_at", "next_open", "on_number", "black",
                 "undo", "result")

    def __init__(self, number, open_at, close_at, result_at, next_open):
        self.number = number
        self.open_at, self.close_at = open_at, close_at
        self.result_at, self.next_open = result_at, next_open
        self.on_number = {}
        self.black = 0
        # Undo stack: (pockets, cents) of a click on the wheel, ((), cents)
        # of a chip on black, or None for a double.
        self.undo = []
        self.result = None

    def covered(self):
        """Pockets holding chips, in the order they were laid (wheel order for a click)."""
        return tuple(self.on_number)

    def staked(self):
        return sum(self.on_number.values()) + self.black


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
        self.chip_values = tuple(to_amount(c) for c in kind.chips)
        self._chip_cents = dict(zip(self.chip_values, kind.chips))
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
        on_numbers = returned = 0
        covered = ()
        if r.on_number or r.black:
            on_numbers = sum(r.on_number.values())
            returned = 36 * r.on_number.get(result, 0)      # 35 to 1 and the stake back
            if result in BLACK:
                returned += 2 * r.black
            self.bankroll += returned
            covered = r.covered()
        self.ledger.append(result, on_numbers + r.black, returned, self.bankroll, covered, on_numbers)
        if self.on_event is not None:
            self.on_event("result", round=self.ledger[-1])

    # --- the player's actions ------------------------------------------------
    def _reject(self, action, reason):
        self.refused[action, reason] += 1
        if self.on_event is not None:
            self.on_event("rejected", action=action, reason=reason)
        return False

    def select_chip(self, value):
        cents = self._chip_cents.get(value)      # the table's own chip values, as it shows them
        if cents is None:
            cents = to_cents(value)
        if cents not in self.kind.chips:
            self.selected = None
            return self._reject("chip", f"no {to_amount(cents)} chip at this table")
        self.selected = cents
        return True

    def _lay(self, action, pockets):
        """Lay the selected chip on each of `pockets`, or on black when there are none."""
        if not self.is_open():
            return self._reject(action, "betting is closed")
        cents = self.selected
        if cents is None:
            return self._reject(action, "no chip selected")
        r = self.current
        cost = cents * len(pockets) if pockets else cents
        if cost > self.bankroll:
            return self._reject(action, "not enough balance")
        if pockets:
            on = r.on_number
            limit = self.kind.max_number - cents
            for p in pockets:                    # a click's pockets are distinct
                if on.get(p, 0) > limit:
                    return self._reject(action, "above the table's maximum on one number")
            for p in pockets:
                on[p] = on.get(p, 0) + cents
        else:
            r.black += cents
        r.undo.append((pockets, cents))
        self.bankroll -= cost
        return True

    def click_wheel(self, number):
        return self._lay("wheel", neighbours(int(number), self.section_length))

    def click_black(self):
        return self._lay("black", ())

    def double(self):
        if not self.is_open():
            return self._reject("double", "betting is closed")
        r = self.current
        cost = r.staked()
        if cost > self.bankroll:
            return self._reject("double", "not enough balance")
        if any(2 * v > self.kind.max_number for v in r.on_number.values()):
            return self._reject("double", "above the table's maximum on one number")
        for p in r.on_number:
            r.on_number[p] *= 2
        r.black *= 2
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
            # Every pocket's chips were doubled together: halving is exact.
            for p in r.on_number:
                r.on_number[p] //= 2
            r.black //= 2
            self.bankroll += r.staked()
            return True
        pockets, cents = last
        if not pockets:
            r.black -= cents
            self.bankroll += cents
            return True
        for p in pockets:
            left = r.on_number[p] - cents
            if left:
                r.on_number[p] = left
            else:
                del r.on_number[p]      # no chips left there: the pocket is no longer covered
        self.bankroll += cents * len(pockets)
        return True

    @property
    def balance(self):
        return to_amount(self.bankroll)

    def series(self):
        """The table's own balance over spins: (spin numbers from 0, amounts)."""
        return (list(range(len(self.ledger) + 1)),
                [to_amount(self.start_bankroll)] + [to_amount(c) for c in self.ledger.balances()])

