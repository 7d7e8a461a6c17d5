"""The strategy's money rules, as the module computes them: the one home on
the host's side for the limits, each step's amounts and the stop order.

Everything that reads a session from outside (the tracker, the outcome's
reason, the checks before a session, the exact odds, the tuner) takes its
arithmetic from here, so that each rule is written once and every reading
rounds exactly as the strategy does: amounts are rounded with round(x, 2),
the limits are sums and differences of rounded amounts left unrounded.
"""
from dataclasses import dataclass

SECTION = 13        # stakes laid per bet: the 13 pockets around the centre
SECTOR = 11         # pockets a bet books as a hit
PAYOUT = 36         # stakes a hit returns, its own included
POCKETS = 37        # the single-zero wheel
HIT = SECTOR / POCKETS
MISS = 1 - HIT
TABLE_HIT = SECTION / POCKETS   # the table pays on any of the 13 pockets laid

# Why the strategy stops before a bet, in the order it tests them.
TABLE_MAXIMUM = "table maximum"
LOSS_FLOOR = "loss floor"
GOAL = "goal"


def outcome(balance, goal_line, floor, initial):
    """The strategy's outcome for a final balance, in its order: the four
    amounts alike in money or alike in whole cents."""
    if balance >= goal_line:
        return "Won"
    if balance < floor:
        return "Lost"
    if balance == initial:
        return "Tied"
    return "Table Limit"


@dataclass(frozen=True)
class Money:
    """The session's amounts as the strategy keeps them: rounded once at
    set-up; the goal line and the loss floor are left unrounded."""
    initial_balance: float
    goal: float
    max_loss: float

    @classmethod
    def of(cls, balance, goal, max_loss):
        return cls(round(balance, 2), round(goal, 2), round(max_loss, 2))

    @property
    def goal_line(self):
        return self.initial_balance + self.goal

    @property
    def floor(self):
        return self.initial_balance - self.max_loss

    def outcome(self, balance):
        """The strategy's outcome for a final balance, in its order."""
        return outcome(balance, self.goal_line, self.floor, self.initial_balance)


@dataclass(frozen=True)
class Step:
    """One position of the progression: what a bet there lays and returns."""
    multiplier: float
    per_number: float    # round(base unit × multiplier)
    bet: float           # round(per_number × 13)
    payout: float        # round(36 × per_number), added to the balance on a hit
    allowed: bool        # the table takes the stake on one number

    @property
    def still(self):
        """Nothing is laid and nothing paid: settling leaves a balance that
        is already rounded and not zero exactly as it is."""
        return self.bet == 0 and self.payout == 0

    def settle(self, balance, hit):
        """The booked balance after this bet's result: the bet is taken
        before the spin, a hit adds the payout."""
        balance = round(balance - self.bet, 2)
        return round(balance + self.payout, 2) if hit else balance


def table_allows(per_number, table_max):
    """The table's check: round(stake) at most its most per number (None: no limit)."""
    return table_max is None or round(per_number, 2) <= table_max


def step(base_unit, multiplier, table_max=None):
    per = round(base_unit * multiplier, 2)
    return Step(multiplier, per, round(per * SECTION, 2), round(PAYOUT * per, 2),
                table_allows(per, table_max))


def steps(base_unit, progression, table_max=None):
    return tuple(step(base_unit, m, table_max) for m in progression)


def next_step(index, length, hit):
    """The progression's position after a bet: back to the first on a hit,
    one up on a loss, staying on the last."""
    return 0 if hit else min(index + 1, length - 1)


def stop_before_bet(balance, step, money):
    """Why the strategy stops before laying `step` at `balance`, or None:
    the table's most per number, then the loss floor, then the goal line."""
    if not step.allowed:
        return TABLE_MAXIMUM
    if balance - step.bet < money.floor:
        return LOSS_FLOOR
    if balance >= money.goal_line:
        return GOAL
    return None


def stop_after_pass(balance, money):
    """Why the strategy stops after a pass left `balance`, or None: below the
    loss floor, then at the goal line."""
    if balance < money.floor:
        return LOSS_FLOOR
    if balance >= money.goal_line:
        return GOAL
    return None
