"""Why a session ended, in the player's words.

The strategy names only the outcome, and reads that name off the final
balance alone: "Table Limit" also stands for a next bet that did not fit
above the loss floor, and "Tied" for a session that never bet. The reason is
worked out here from what the session left: the results the strategy read,
followed through its own betting rules (tracker) to find where it stood and
what its next stake was, and the limits that stake met.
"""
from dataclasses import dataclass

from ..base import rules
from ..base.formatting import money
from .tracker import Tracker


@dataclass(frozen=True)
class Limits:
    """The session's money as the strategy keeps it, and the table's most on one number."""
    money: rules.Money
    table_limit: float

    @classmethod
    def of(cls, initial_balance, goal, max_loss, table_limit):
        return cls(rules.Money.of(initial_balance, goal, max_loss), table_limit)

    initial_balance = property(lambda self: self.money.initial_balance)
    goal = property(lambda self: self.money.goal)
    max_loss = property(lambda self: self.money.max_loss)
    goal_line = property(lambda self: self.money.goal_line)
    floor = property(lambda self: self.money.floor)


@dataclass(frozen=True)
class Position:
    """Where the strategy stood after the last result it read."""
    balance: float       # its own booked balance
    reads: int           # results read
    bets: int            # bets placed
    betting: bool        # a sector is active: the next pass bets
    sector: int          # the active sector, or None
    step: int            # position in the progression of the next bet
    next: rules.Step     # the next bet's amounts and the table's check

    @property
    def per_number(self):
        return self.next.per_number

    @property
    def bet(self):
        return self.next.bet


class LostTrack(Exception):
    """The results do not fit the strategy's rules as followed here."""


def tracker(settings, base_unit, limits):
    sectors, progression, wait = settings
    return Tracker(sectors, progression, wait, base_unit, limits.initial_balance, limits.goal,
                   limits.max_loss, limits.table_limit)


def position(t):
    active = t.active
    if t.betting and active is None and t.wait == 0:
        active = t.sectors[0]
    return Position(t.balance, t.reads, t.bets, t.betting and active is not None, active, t.step_idx,
                    t.next_step())


def follow(sectors, progression, wait, base_unit, limits, results):
    """Follow the strategy's sector rules over the results it read."""
    t = tracker((sectors, progression, wait), base_unit, limits)
    results = list(results)
    if t.follow(results) < len(results):
        raise LostTrack(f"the strategy would have stopped after {t.reads} results")
    return position(t)


@dataclass(frozen=True)
class Reading:
    """A session the strategy never ended, read once from the results the
    table settled: the record's balance and graph and the headline's
    position all come from this one pass."""
    balance: float
    spins: list              # the balance graph, with its closing point
    balances: list
    position: Position       # None when the results do not fit the rules
    unread: object = None    # the last result, dealt as the table closed: the strategy never read it


def read(settings, base_unit, limits, results, closed=False):
    """Follow the settled `results`; with `closed`, the last one is the one
    the table dealt as it closed, booked here as the table settled it."""
    t = tracker(settings, base_unit, limits)
    results = list(results)
    reads = t.follow(results)
    spins, balances = t.series()
    pos = position(t) if reads == len(results) else None
    unread = results[-1] if closed and results and reads == len(results) else None
    return Reading(t.balance, spins, balances, pos, unread)


def stop(limits, pos):
    """Which of the strategy's five stops ended the loop, tried in its own order:
    the checks after the last pass first (when there was one), then the checks
    before the next bet."""
    if pos.reads:
        after = rules.stop_after_pass(pos.balance, limits.money)
        if after:
            return "below floor" if after == rules.LOSS_FLOOR else "goal"
    if pos.betting:
        before = rules.stop_before_bet(pos.balance, pos.next, limits.money)
        return {rules.TABLE_MAXIMUM: "table limit", rules.LOSS_FLOOR: "floor next",
                rules.GOAL: "goal before bet"}.get(before)
    return None


def reason(outcome, limits, pos):
    """The stop that ended a finished session, as one clause.

    `pos` is None when the session cannot be followed (its booked balance is
    not the one the replay gives): the clause then rests on the balance alone.
    """
    if pos is None:
        return _by_balance(outcome, limits)
    kind = stop(limits, pos)
    if kind is None:
        return _by_balance(outcome, limits)
    b, line, floor = money(pos.balance), money(limits.goal_line), money(limits.floor)
    first = pos.bets == 0
    if kind == "table limit":
        what = "first" if first else "next"
        text = (f"the {what} stake {money(pos.bet)} ({money(pos.per_number)} per number) is above "
                f"the table's limit of {money(limits.table_limit)} per number")
    elif kind == "floor next":
        text = (f"the {'first' if first else 'next'} stake {money(pos.bet)} would take the balance "
                f"{b} below the floor {floor}")
    elif kind in ("goal", "goal before bet"):
        text = (f"the balance {b} is at the goal line {line}" if first else
                f"the balance {b} reached the goal line {line}")
    else:
        text = f"the balance {b} is below the floor {floor}"
    if first:
        text = ("no bet was needed: " if kind.startswith("goal") else "no bet was placed: ") + text
    if outcome == "Won" and not kind.startswith("goal"):
        text += f"; the balance is at the goal line {line}"
    elif outcome == "Tied" and not first:
        text += f"; the balance is back at the start, {b}"
    return text


def _by_balance(outcome, limits):
    floor = money(limits.floor)
    return {
        "Won": f"the balance reached the goal line {money(limits.goal_line)}",
        "Lost": f"the balance fell below the floor {floor}",
    }.get(outcome, "the strategy stopped before its next bet: that stake was above the table's "
                   f"limit of {money(limits.table_limit)} per number or would have taken the "
                   f"balance below the floor {floor}")


def unfinished(kind, limits, pos, spins, unread=None):
    """Why a session that reached no stop ended: the table closed, or the player stopped it."""
    if kind == "interrupted":
        text = f"the player stopped the session after {_spins(spins)}"
    else:
        text = f"the table closed after {_spins(spins)}, before the strategy reached any of its stops"
    # Not the balance: a bet may have been placed on the spin that was never read.
    text += f" (goal line {money(limits.goal_line)}, floor {money(limits.floor)})"
    if pos is not None:
        if pos.bets == 0:
            text += "; no bet was placed"
        if pos.per_number == 0:
            text += "; every stake rounds to 0.00, so the balance cannot move"
    if unread is not None:
        text += (f"; the last result, {unread}, came as the table closed and the strategy never read "
                 "it: the record books it by the strategy's rules")
    return text


def _spins(n):
    return f"{n:,} spin" + ("" if n == 1 else "s")


NAMES = {"interrupted": "Interrupted", "closed": "Table closed"}


def headline(outcome, why):
    """"Table Limit — the next stake 1.30 would take ..." for the summary, picture and report."""
    return f"{NAMES.get(outcome, outcome)} \u2014 {why}" if why else str(NAMES.get(outcome, outcome))


def explain(outcome, settings, base_unit, limits, results, booked_balance=None,
            unfinished_kind=None, spins=None, reading=None):
    """The whole headline of a session from what it left.

    `outcome` is the strategy's name for it (None when it did not finish),
    `settings` (sectors, progression, wait) as the strategy played them,
    `results` the results it read, in order, and `spins` how many the table
    dealt (more than were read when the session broke off mid-spin). A
    session the strategy never ended comes with its `reading`, made once for
    its record.
    """
    if outcome is None:
        kind = unfinished_kind or "closed"
        if reading is None:
            reading = read(settings, base_unit, limits, results, closed=kind == "closed")
        n = len(results) if spins is None else spins
        return headline(kind, unfinished(kind, limits, reading.position, n, reading.unread))
    sectors, progression, wait = settings
    try:
        pos = follow(sectors, progression, wait, base_unit, limits, results)
    except (LostTrack, TypeError, ValueError):    # amounts the host passed that are no numbers
        pos = None
    if pos is not None and booked_balance is not None and pos.balance != booked_balance:
        pos = None       # the replay lost track of the strategy: say only what the balance shows
    return headline(outcome, reason(outcome, limits, pos))
