"""The form server's best settings: GET /tune?balance=…&goal=…&max_loss=…
[&base_unit=…][&progression=…][&table=NAME][&sectors=…][&wait=N][&max_steps=N]
answers the tuner's best few settings (base unit and progression) for that
money at that table as JSON, for the page to offer and copy into the form.

Each setting is read and judged exactly as by /odds (one reading of every
field); the search runs on the same solvers, under the same bounds (at most
SOLVERS at once with /odds, 503 with Retry-After past that, the memory of a
solve), with a budget of settings scored small enough to answer in a few
seconds while the player waits.
"""
from ..session import argtypes
from . import odds_endpoint as odds

TUNE_PATH = "/tune"
DEFAULT_TABLE = "classic"     # the tuner needs a table's chips; the command line's default
MAX_STEPS = 6                 # multipliers in a progression at most, as `orvanta tune`
SHOWN = 3                     # settings offered
# Settings scored at most: a few seconds for the money of ordinary settings
# (7 000 cents between the floor and the goal line scores about 2 000 in
# 4 s here); a chain's work and memory grow with that room, so larger money
# gets fewer.
BUDGET = 2000
BUDGET_ROOM = 30_000          # cents of room up to which the whole budget is spent
LEAST_BUDGET = 150
TUNE_SECONDS = 30.0           # the search's process is given up after this
# Bytes of address space a search may add: it keeps every chain it scored
# (about 500 MB resident for 2 000 chains of the default money at `micro`).
TUNE_MEMORY = 1024 * 2**20

WORDS = dict(odds.WORDS, max_steps="Max steps")


def _steps(text):
    n = argtypes.count(text)
    if not 1 <= n <= MAX_STEPS:
        raise argtypes.Invalid(f"give 1 to {MAX_STEPS} steps here, not {text!r}")
    return n


def question(query):
    """(oddsview.Settings, max steps) of a query; BadQuery says what is wrong.
    The base unit and the progression are the player's current ones: read
    and checked as for /odds, though the search does not start from them."""
    fields = odds.fields_of(query, WORDS)
    steps = odds.one(fields, "max_steps", _steps, MAX_STEPS, words=WORDS)
    fields.pop("max_steps", None)
    fields.setdefault("base_unit", ["0.01"])
    _, s = odds.settings_of(fields)
    if not s.table:
        s.table = DEFAULT_TABLE
    return s, steps


def budget(s):
    """Settings to score for this money: fewer the longer each chain."""
    from ..base import rules
    money = rules.Money.of(s.balance, s.goal, s.max_loss)
    room = max(1.0, (money.goal_line - money.floor) * 100)
    return max(LEAST_BUDGET, min(BUDGET, int(BUDGET * BUDGET_ROOM / room)))


class _NotAsked:
    """The offline model's odds, not worked out for the settings offered."""

    def to_json(self):
        return None


def best(s, steps):
    """The JSON object of one search (run in a solver's process)."""
    from ..exact import view as oddsview
    from ..exact import tune
    try:
        tuned = tune.search(s, max_steps=steps, budget=budget(s))
    except ValueError as exc:      # amounts outside what the chains take
        raise odds.BadQuery(str(exc)) from None
    booked, real = tuned.limit
    candidates = []
    for c in tune.distinct(tuned.best, SHOWN):
        m = odds.real_money(c.base_unit, oddsview.Settings(list(c.progression), s.balance, s.goal, s.max_loss,
                                                           table=s.table), c.live)
        row = odds.for_page(oddsview.UnitOdds(c.base_unit, None, _NotAsked(), c.live, m).to_json())
        for name in ("offline", "estimate_percent", "estimate_margin"):
            del row[name]       # the offline model and its estimate do not depend on the progression
        row["progression"] = list(c.progression)
        candidates.append(row)
    return {"table": s.table, "max_steps": steps, "limit": {"Won": booked.won, "money": real.won},
            "scored": len(tuned.scored), "seconds": tuned.seconds, "notes": tuned.notes,
            "candidates": candidates}


def answer(solvers, query):
    """The JSON object for a query, on the odds' solvers: BadQuery, Busy or Failed as there."""
    s, steps = question(query)      # a bad question costs no solver
    return solvers.run(best, (s, steps), TUNE_SECONDS, TUNE_MEMORY,
                       ("finding the best settings for this money took too long here; "
                        "orvanta tune searches without this bound",
                        "the best settings for this money could not be worked out here",
                        "finding the best settings for this money needs more memory than one question "
                        "may take here; orvanta tune searches without this bound"))
