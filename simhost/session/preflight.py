"""What a player should hear before a session starts, and what is refused.

The strategy plays whatever it is given; these checks only look at the
settings with the strategy's own arithmetic (stakes are round(unit ×
multiplier, 2), a bet is 13 of them, the limits are the rounded balance plus
the goal and minus the loss limit) and say which setting makes a session
pointless or surprising. A session that can never end is refused unless the
player asks for it. `play`, `replay` and `odds` share them.
"""
import math
from decimal import Decimal
from dataclasses import dataclass, field

from ..base import rules
from ..base.formatting import money
from ..casino.catalogue import combination, to_amount, to_cents


@dataclass
class Findings:
    warnings: list = field(default_factory=list)
    refusal: str = None          # why the session is not started, or None


@dataclass(frozen=True)
class Plan:
    """One session's settings read with the strategy's own rules."""
    base_unit: float
    progression: tuple
    money: rules.Money
    steps: tuple                 # rules.Step per position of the progression
    table: object = None         # the TableKind played at, or None

    @classmethod
    def of(cls, base_unit, progression, balance, goal, max_loss, table=None):
        table_max = None if table is None else to_amount(table.max_number)
        return cls(base_unit, tuple(progression), rules.Money.of(balance, goal, max_loss),
                   rules.steps(base_unit, progression, table_max), table)

    @property
    def start(self):
        return self.money.initial_balance

    @property
    def floor(self):
        return self.money.floor

    @property
    def stakes(self):
        return tuple(s.per_number for s in self.steps)


def check(base_unit, progression, balance, goal, max_loss, table=None, max_spins=None,
          allow_endless=False):
    """Warnings and a refusal for one session's settings.

    `table` is the TableKind played at (None: no table). A goal the table's
    limit makes unreachable shows as a first stake above that limit: with any
    first bet allowed, one hit at step 1 gains and the goal can be reached.
    """
    m = Plan.of(base_unit, list(progression), balance, goal, max_loss, table)
    found = Findings()
    warn = found.warnings.append
    ends_at_once = _ends_at_once(m)
    if ends_at_once:
        warn(ends_at_once)
    elif all(s == 0 for s in m.stakes):
        found.refusal = _endless(m, max_spins, allow_endless)
        if found.refusal is None:
            warn(f"every stake rounds to 0.00: the session cannot end before the table closes "
                 f"after {max_spins:,} spins")
    if any(m.stakes):            # else the refusal or the warning above says it all
        _rounding(m, warn)
    _zero_and_negative(m, warn)
    if table is not None:
        _table_limit(m, table, warn)
        _chips(m, table, warn)
    if m.floor < 0:
        warn(f"the loss limit {money(m.start - m.floor)} is above the balance {money(m.start)}: "
             f"the loss floor is {money(m.floor)}, below zero, so the strategy would bet money "
             f"the player does not have")
    return found


def _ends_at_once(m):
    """Why the session ends before its first bet, or None. The goal is named
    first: whatever stops the first bet, a balance on the goal line is Won."""
    first = m.steps[0]
    why = rules.stop_before_bet(m.start, first, m.money)
    if why is None:
        return None
    if m.start >= m.money.goal_line:
        return (f"a goal of {money(m.money.goal)} ends the session at once as Won, "
                f"before any bet")
    if why == rules.TABLE_MAXIMUM:
        most = to_amount(m.table.max_number)
        return (f"no bet is ever placed: the first stake {money(first.per_number)} per number is above the "
                f"{m.table.name} table's most per number {money(most)}, so the "
                f"session ends before its first bet")
    return (f"no bet is ever placed: the first bet of {money(first.bet)} ({rules.SECTION} × "
            f"{money(first.per_number)}) would take the balance below the loss floor {money(m.floor)}, "
            f"so the session ends before its first bet")


def _endless(m, max_spins, allow_endless):
    why = (f"every stake rounds to 0.00 (base unit {money(m.base_unit)} × "
           f"{', '.join(f'{x:g}' for x in dict.fromkeys(m.progression))}): the balance never moves, "
           f"so the session can never end")
    if not allow_endless:
        return why + "; give --allow-endless to play it anyway (the table closes after --max-spins)"
    if not max_spins:
        return why + "; --allow-endless needs a spin limit (--max-spins above 0)"
    return None


def _rounding(m, warn):
    # The product as the player wrote it (0.1 × 3 is 0.3, not the float
    # 0.30000000000000004): finer than a cent is what the rounding changes.
    changed = [(x, s) for x, s in dict.fromkeys(zip(m.progression, m.stakes))
               if math.isfinite(m.base_unit * x) and _decimal(m.base_unit) * _decimal(x) != _decimal(s)]
    if changed:
        shown = ", ".join(f"× {x:g} is {money(s)}" for x, s in changed)
        warn(f"stakes are whole cents: the base unit {money(m.base_unit)} {shown} per number")


def _decimal(x):
    return Decimal(repr(float(x)))


def _zero_and_negative(m, warn):
    if all(s == 0 for s in m.stakes):
        return
    zero = [i + 1 for i, s in enumerate(m.stakes) if s == 0]
    if zero:
        warn(f"the stake at step(s) {', '.join(map(str, zero))} of the progression rounds to 0.00: "
             f"those bets stake nothing")
    negative = [i + 1 for i, s in enumerate(m.stakes) if s < 0]
    if negative:
        warn(f"the stake at step(s) {', '.join(map(str, negative))} of the progression is below "
             f"zero: the strategy books money it never laid")


def _table_limit(m, table, warn):
    """A later step the table refuses: the first step's refusal is said by
    _ends_at_once, every later one here (step 2 included)."""
    over = [i for i, s in enumerate(m.steps) if not s.allowed]
    if over and over[0] > 0:
        k = over[0]
        warn(f"from step {k + 1} of the progression the stake {money(m.stakes[k])} per number is "
             f"above the {table.name} table's most per number {money(to_amount(table.max_number))}: "
             f"a run of {k} loss(es) ends the session (Table Limit)")


def _chips(m, table, warn):
    short = []
    for s, allowed in dict.fromkeys((step.per_number, step.allowed) for step in m.steps):
        if s <= 0 or not allowed:
            continue
        cents = to_cents(s)
        made = combination(cents, table.chips)[1]
        if made != cents:
            short.append((s, made / 100))
    if short:
        chips = ", ".join(money(c / 100) for c in table.chips)
        held = ", ".join(f"{money(h)} for {money(s)}" + (" (nothing)" if h == 0 else "") for s, h in short)
        warn(f"the {table.name} table's chips ({chips}) cannot make every stake: per number the "
             f"table will hold {held}, while the strategy books the full stakes")


# --- the saved form ----------------------------------------------------------

def form_notes(data, settings, given=None, defaults=None):
    """What the strategy's parser of the saved form dropped or replaced.

    `data` is the form document, `settings` what the parser made of it
    (sectors, progression, wait); `given` the options given on the command
    line and `defaults` the form's own money fields read as options: a form
    value that a given option replaces is named too.
    """
    notes = []
    sectors, progression, wait = settings
    key = "orvanta_sectors" if "orvanta_sectors" in data else "orvanta_sector"
    raw = data.get(key)
    if _present(raw) and _numbers(raw) != [float(s) for s in sectors]:
        notes.append(f"the saved form's sectors {_shown(raw)} are played as sectors {list(sectors)}: "
                     f"the strategy's reading of the form keeps only whole sectors 1 to 6, and plays "
                     f"sector 1 when none is left")
    raw = data.get("orvanta_progression")
    if _present(raw) and _numbers(raw) != [float(x) for x in progression]:
        notes.append(f"the saved form's progression {_shown(raw)} is played as {list(progression)}")
    raw = data.get("wait")
    if _present(raw) and _numbers(raw) != [float(wait)]:
        notes.append(f"the saved form's wait {_shown(raw)} is played as {wait}")
    for option, value in (defaults or {}).items():
        if given and option in given and given[option] != value:
            notes.append(f"the saved form's {option.replace('_', ' ')} {_shown(value)} is replaced by "
                         f"--{option.replace('_', '-')} {_shown(given[option])}")
    return notes


def _present(raw):
    return raw is not None and not (isinstance(raw, str) and not raw.strip())


def _shown(raw):
    return repr(raw) if isinstance(raw, str) else str(raw)


def _numbers(raw):
    """The numbers a player reads in a form value, in order; None for anything else."""
    if isinstance(raw, bool):
        return None
    if isinstance(raw, (int, float)):
        return [float(raw)]
    if isinstance(raw, str):
        text = raw.strip()
        if text[:1] + text[-1:] == "[]":
            text = text[1:-1]
        pieces = [p.strip() for p in text.replace(";", ",").split(",")]
        if pieces and not pieces[-1]:
            pieces.pop()
        raw = pieces
    if isinstance(raw, list):
        out = []
        for p in raw:
            try:
                out.append(float(p.strip() if isinstance(p, str) else p))
            except (TypeError, ValueError):
                return None
        return out
    return None
