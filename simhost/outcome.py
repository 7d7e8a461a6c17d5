"""Why a session ended, in the player's words.

The strategy names only the outcome, and reads that name off the final
balance alone: "Table Limit" also stands for a next bet that did not fit
above the loss floor, and "Tied" for a session that never bet. The reason is
worked out here from what the session left: the results the strategy read,
followed through its own betting rules (tracker) to find where it stood and
what its next stake was, and the limits that stake met.
"""
from dataclasses import dataclass

from .formatting import money
from .tracker import Tracker


@dataclass(frozen=True)
class Limits:
    initial_balance: float   # rounded, as the strategy keeps them
    goal: float
    max_loss: float
    table_limit: float       # the table's most on one number

    @property
    def goal_line(self):
        return self.initial_balance + self.goal

    @property
    def floor(self):
        return self.initial_balance - self.max_loss

    @classmethod
    def of(cls, initial_balance, goal, max_loss, table_limit):
        return cls(round(initial_balance, 2), round(goal, 2), round(max_loss, 2), table_limit)


@dataclass(frozen=True)
class Position:
    """Where the strategy stood after the last result it read."""
    balance: float       # its own booked balance
    reads: int           # results read
    bets: int            # bets placed
    betting: bool        # a sector is active: the next pass bets
    sector: int          # the active sector, or None
    step: int            # position in the progression of the next bet
    per_number: float    # the next stake on one number
    bet: float           # the next bet in all


class LostTrack(Exception):
    """The results do not fit the strategy's rules as followed here."""


def follow(sectors, progression, wait, base_unit, limits, results):
    """Follow the strategy's sector rules over the results it read."""
    t = Tracker(sectors, progression, wait, base_unit, limits.initial_balance, limits.goal,
                limits.max_loss, limits.table_limit)
    bets = 0
    for r in results:
        if t.ended:
            raise LostTrack(f"the strategy would have stopped after {t.reads} results")
        step = t.spin(r)
        if step.action == "stop":
            raise LostTrack(f"the strategy would have stopped before result {t.reads + 1}")
        bets += step.action == "bet"
    active = t.active
    if t.betting and active is None and t.wait == 0:
        active = t.sectors[0]
    per, bet = t.stake()
    return Position(t.balance, t.reads, bets, t.betting and active is not None, active, t.step_idx, per, bet)


def stop(limits, pos):
    """Which of the strategy's five stops ended the loop, tried in its own order:
    the checks after the last pass first (when there was one), then the checks
    before the next bet."""
    if pos.reads:
        if pos.balance < limits.floor:
            return "below floor"
        if pos.balance >= limits.goal_line:
            return "goal"
    if pos.betting:
        if round(pos.per_number, 2) > limits.table_limit:
            return "table limit"
        if pos.balance - pos.bet < limits.floor:
            return "floor next"
        if pos.balance >= limits.goal_line:
            return "goal before bet"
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


def unfinished(kind, limits, pos, spins):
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
    return text


def _spins(n):
    return f"{n:,} spin" + ("" if n == 1 else "s")


NAMES = {"interrupted": "Interrupted", "closed": "Table closed"}


def headline(outcome, why):
    """"Table Limit — the next stake 1.30 would take ..." for the summary, picture and report."""
    return f"{NAMES.get(outcome, outcome)} \u2014 {why}" if why else str(NAMES.get(outcome, outcome))


def explain(outcome, settings, base_unit, limits, results, booked_balance=None,
            unfinished_kind=None, spins=None):
    """The whole headline of a session from what it left.

    `outcome` is the strategy's name for it (None when it did not finish),
    `settings` (sectors, progression, wait) as the strategy played them,
    `results` the results it read, in order, and `spins` how many the table
    dealt (more than were read when the session broke off mid-spin).
    """
    sectors, progression, wait = settings
    try:
        pos = follow(sectors, progression, wait, base_unit, limits, results)
    except (LostTrack, TypeError, ValueError):    # amounts the host passed that are no numbers
        pos = None
    if pos is not None and booked_balance is not None and pos.balance != booked_balance:
        pos = None       # the replay lost track of the strategy: say only what the balance shows
    if outcome is None:
        kind = unfinished_kind or "closed"
        return headline(kind, unfinished(kind, limits, pos, len(results) if spins is None else spins))
    return headline(outcome, reason(outcome, limits, pos))
