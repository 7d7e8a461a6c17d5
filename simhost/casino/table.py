"""One simulated roulette table: betting windows on a clock, chips, results.

The table keeps its own bankroll in cents and settles every chip it holds
when the ball lands, so its balance is known independently of whatever the
player's strategy books for itself. Settled spins go into the table's
ledger; only the spin in play is kept as an object.
"""
import random
from collections import Counter

from .clock import VirtualClock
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


_NEVER = float("-inf")


class _Memo(dict):
    """Answers kept by question; a session asks a few questions thousands of
    times, and one that asks ever new ones keeps only the newest."""
    LIMIT = 4096

    def __setitem__(self, key, value):
        if len(self) >= self.LIMIT:
            self.clear()
        super().__setitem__(key, value)


class SimTable:
    """A table on `clock`: anything with `time()`, `wait_until(moment)` and a
    readable `now` (the clocks of simhost.casino.clock).

    `open_until` is when the window of the round in play closes, or -inf once
    its ball has landed: the host answers the usual questions (window open,
    nothing due) from it alone, on every spin.
    """

    def __init__(self, kind, clock, seed=None, bankroll=0.0, results=(), max_spins=None,
                 on_event=None):
        self.kind = kind
        self.clock = clock
        # On the virtual clock a wait is a jump of its hand, done here in place.
        self._virtual = type(clock) is VirtualClock
        self._wait_until = clock.wait_until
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
        self.limits = (to_amount(kind.max_number), to_amount(kind.max_total))
        self.memo = _Memo()              # the host's answers worked out for this table, by question
        self.ledger = Ledger()
        self._book = self.ledger.append
        self._book_result, self._book_balance = self.ledger.book_bare
        self.refused = Counter()         # (action, reason) -> how often the table refused it
        self.last = None                 # the newest result
        self.opened_at = clock.time()
        self.current = None
        self.open_until = _NEVER
        self._start_round(self.opened_at)

    # --- the clock ---------------------------------------------------------
    def _start_round(self, at):
        r = self.current
        number = r.number + 1 if r is not None else 1
        if self.max_spins is not None and number > self.max_spins:
            raise TableClosed(f"the table closed after {self.max_spins} spins")
        k = self.kind
        close = at + k.window
        result = close + k.spin
        if r is None:
            self.current = r = Round(number, at, close, result, result + k.pause)
        else:
            # One round object serves the whole session: a spin allocates nothing.
            r.number, r.open_at, r.close_at, r.result_at, r.next_open = number, at, close, result, result + k.pause
            r.result = None
            if r.on_number:
                r.on_number = {}
            r.black = 0
            if r.undo:
                r.undo = []
        self.open_until = close
        return r

    def _wait(self, moment):
        """Wait for `moment`, known to be ahead of the clock."""
        if self._virtual:
            self.clock.now = moment
        else:
            self._wait_until(moment)

    def sync(self):
        """Bring the table up to the clock: settle and open rounds that are due."""
        now = self.clock.now
        r = self.current
        while True:
            if r.result is None:
                if now < r.result_at:
                    return now
                self._settle(r)
            elif now < r.next_open:
                return now
            else:
                r = self._start_round(r.next_open)

    def is_open(self):
        now = self.clock.now
        if self.current.open_at <= now < self.open_until:
            return True          # nothing is due before the window closes
        now = self.sync()
        return self.current.open_at <= now < self.open_until

    def wait_open(self):
        """Wait for a window to be open (a round opens where the last one's pause ends)."""
        clock = self.clock
        virtual = self._virtual
        while True:
            now = clock.now
            if now < self.open_until:
                return True
            r = self.current
            if virtual:
                # The steps of the loop below in one go, each wait a jump of
                # the clock's hand: the ball lands, then the next round opens
                # where the pause ends.
                if r.result is None:
                    if now < r.result_at:
                        clock.now = r.result_at
                    self._settle(r)
                    now = clock.now
                if now < r.next_open:
                    clock.now = r.next_open
                self._start_round(r.next_open)
            elif r.result is None:
                if now >= r.result_at:
                    self._settle(r)
                else:
                    self._wait_until(r.result_at)
            elif now >= r.next_open:
                self._start_round(r.next_open)
            else:
                self._wait_until(r.next_open)

    def wait_closed(self):
        clock = self.clock
        if clock.now < self.open_until:
            r = self.current     # open, so nothing is due before it closes
        else:
            now = self.sync()
            r = self.current
            if r.result is not None or now >= r.close_at:
                return True
        if self._virtual:
            clock.now = r.close_at
        else:
            self._wait_until(r.close_at)
        if r.result_at <= r.close_at:     # a table whose ball lands as betting closes
            self.sync()
        return True

    def last_result(self):
        now = self.clock.now
        if now < self.open_until:
            return self.last     # open, so nothing is due before it closes
        now = self.sync()
        r = self.current
        if r.result is None and now >= r.close_at:
            # The ball is still spinning: the reading comes when it lands.
            self._wait(r.result_at)
            self.sync()
        return self.last

    @property
    def spins(self):
        """Spins settled so far."""
        return len(self.ledger)

    # --- the wheel -----------------------------------------------------------
    def _settle(self, r):
        if self.scripted:
            result = self.scripted.pop(0)
        else:
            # randrange(37) as the generator makes it (6 bits, redrawn above 36),
            # without its argument checks on every spin.
            bits = self._getrandbits
            result = bits(6)
            while result >= 37:
                result = bits(6)
        r.result = self.last = result
        self.open_until = _NEVER
        if r.on_number or r.black:
            on_numbers = sum(r.on_number.values())
            returned = 36 * r.on_number.get(result, 0)      # 35 to 1 and the stake back
            if result in BLACK:
                returned += 2 * r.black
            self.bankroll += returned
            self._book(result, on_numbers + r.black, returned, self.bankroll, r.covered(), on_numbers)
        else:
            self._book_result(result)
            self._book_balance(self.bankroll)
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
        if cents is not None:
            self.selected = cents
            return True
        cents = to_cents(value)
        if cents not in self.kind.chips:
            self.selected = None
            return self._reject("chip", f"no {to_amount(cents)} chip at this table")
        self.selected = cents
        return True

    def _lay(self, action, pockets):
        """Lay the selected chip on each of `pockets`, or on black when there are none."""
        if not (self.current.open_at <= self.clock.now < self.open_until or self.is_open()):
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
        if not (self.current.open_at <= self.clock.now < self.open_until or self.is_open()):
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
        cents = self.ledger.balances()
        amount = {c: to_amount(c) for c in set(cents)}.__getitem__     # each distinct balance converted once
        return list(range(len(cents) + 1)), [to_amount(self.start_bankroll), *map(amount, cents)]

