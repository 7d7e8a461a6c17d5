"""Amounts the table can hold: the table keeps its books in whole cents, and
the strategy computes in doubles, so every amount a session can reach, and
every stake and payout of the progression, must be a finite number of cents
that a double holds exactly. Anything else is refused before a session is
played or a saved form is consumed."""
import math

LARGEST = (2**53 - 1) / 100   # in the currency: whole cents below 2**53


def _shown(x):
    return f"{x:,.2f}" if abs(x) <= LARGEST else f"{x:g}"


def problem(base_unit, balance, goal, max_loss, progression, source=lambda option: "the command line"):
    """One line saying why these amounts cannot be played, or None.
    `source(option)` names where an option's value came from."""
    amounts = {"base unit": ("base_unit", base_unit), "balance": ("balance", balance), "goal": ("goal", goal),
               "loss limit": ("max_loss", max_loss)}
    for name, (option, x) in amounts.items():
        source_of = source(option)
        if not math.isfinite(x):
            return f"the {name} from {source_of} ({x}) is not a finite amount"
        if abs(x) > LARGEST:
            return f"the {name} from {source_of} ({_shown(x)}) is more than the table can hold ({_shown(LARGEST)})"
    for name, x in (("goal line", balance + goal), ("loss floor", balance - max_loss)):
        if abs(x) > LARGEST:
            return f"the {name} ({_shown(x)}) is more than the table can hold ({_shown(LARGEST)})"
    source_of = source("progression")
    for m in progression:
        if not math.isfinite(m):
            return f"the progression's multiplier {m} from {source_of} is not a finite number"
        per_number = base_unit * m
        # A hit returns 36 stakes, the largest amount a step can move.
        if not math.isfinite(per_number) or abs(36 * per_number) > LARGEST:
            return (f"the progression's multiplier {m:g} from {source_of} makes a stake of {_shown(per_number)} "
                    f"per number, more than the table can hold ({_shown(LARGEST)} in all)")
    return None
