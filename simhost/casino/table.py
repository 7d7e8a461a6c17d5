"""One simulated roulette table: betting windows on a clock, chips, results.

The table keeps its own bankroll in cents and settles every chip it holds
when the ball lands, so its balance is known independently of whatever the
player's strategy books for itself. Settled spins go into the table's
ledger; only the spin in play is kept, in the compiled table.
"""
import random
from collections import Counter

from .compiled import Table
from .clock import VirtualClock
from .ledger import Ledger
from .catalogue import to_amount, to_cents
from ..base.wheel import BLACK, neighbours


class TableClosed(RuntimeError):
    """The table stops dealing: the session ran past its spin limit."""


class Round:
    """The spin in play, as read: its window on the clock and the chips on the layout.

    Chips are kept as sums: cents per pocket (in the order the pockets were
    first laid) and cents on black; an action's chips are all of one value.
    The table itself keeps the round (compiled); this is a copy of it.
    """
    __slots__ = ("number", "open_at", "close_at", "result_at", "next_open", "on_number", "black",
                 "undo", "result")

    def __init__(self, number, open_at, close_at, result_at, next_open, on_number, black, undo, result):
        self.number = number
        self.open_at, self.close_at = open_at, close_at
        self.result_at, self.next_open = result_at, next_open
        self.on_number = on_number
        self.black = black
        # Undo stack: (pockets, cents) of a click on the wheel, ((), cents)
        # of a chip on black, or None for a double.
        self.undo = undo
        self.result = result

    def covered(self):
        """Pockets holding chips, in the order they were laid (wheel order for a click)."""
        return tuple(self.on_number)

    def staked(self):
        return sum(self.on_number.values()) + self.black


class _Memo(dict):
    """Answers kept by question; a session asks a few questions thousands of
    times, and one that asks ever new ones keeps only the newest."""
    LIMIT = 4096

    def __setitem__(self, key, value):
        if len(self) >= self.LIMIT:
            self.clear()
        super().__setitem__(key, value)


class SimTable(Table):
    """A table on `clock`: anything with `time()`, `wait_until(moment)` and a
    readable `now` (the clocks of simhost.casino.clock).

    The round in play, the chips, settling and the clock's waits are the
    compiled table's (simhost._table.Table): `is_open()`, `wait_open()`,
    `wait_closed()`, `last_result()`, `sync()`, `select_chip(value)`,
    `click_wheel(number)`, `click_black()`, `double()`, `undo()`, and the
    readings `open_until` (when the window of the round in play closes, or
    -inf once its ball has landed), `last` (the newest result), `bankroll`
    (cents), `selected` (the chip in cents, or None) and `section_length`.
    On the virtual clock a wait is a jump of its hand, done in place; any
    other clock is read through `now` and waited on with `wait_until`.
    """

    def __init__(self, kind, clock, seed=None, bankroll=0.0, results=(), max_spins=None,
                 on_event=None):
        self.kind = kind
        self.clock = clock
        self.rng = random.Random(seed)
        self.scripted = list(results)    # results dealt first, before the generator's
        self.start_bankroll = to_cents(bankroll)
        self.max_spins = max_spins
        self.on_event = on_event
        self.chip_values = tuple(to_amount(c) for c in kind.chips)
        self.limits = (to_amount(kind.max_number), to_amount(kind.max_total))
        self.memo = _Memo()              # the host's answers worked out for this table, by question
        self.ledger = Ledger()
        self.refused = Counter()         # (action, reason) -> how often the table refused it
        self.opened_at = clock.time()
        self._setup(
            clock=clock,
            getrandbits=self.rng.getrandbits,
            scripted=self.scripted,
            max_spins=max_spins,
            on_event=on_event,
            ledger=self.ledger,
            refused=self.refused,
            chip_cents=dict(zip(self.chip_values, kind.chips)),   # the chips as the table shows them -> cents
            chips=kind.chips,
            max_number=kind.max_number,
            window=kind.window,
            spin=kind.spin,
            pause=kind.pause,
            bankroll=self.start_bankroll,
            black=BLACK,
            neighbours=neighbours,
            to_cents=to_cents,
            to_amount=to_amount,
            table_closed=TableClosed,
            virtual=type(clock) is VirtualClock,    # waits on it are jumps of its hand, done in place
            chip_values=self.chip_values,
            limits=self.limits,
            memo=self.memo,
            doubles=kind.doubles,
        )

    @property
    def current(self):
        """The round in play (a copy)."""
        return Round(*self._round())

    @property
    def spins(self):
        """Spins settled so far."""
        return len(self.ledger)

    @property
    def balance(self):
        return to_amount(self.bankroll)

    def series(self):
        """The table's own balance over spins: (spin numbers from 0, amounts)."""
        cents = self.ledger.balances()
        amount = {c: to_amount(c) for c in set(cents)}.__getitem__     # each distinct balance converted once
        return list(range(len(cents) + 1)), [to_amount(self.start_bankroll), *map(amount, cents)]

