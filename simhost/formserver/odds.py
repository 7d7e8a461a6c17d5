"""The form server's odds: GET /odds?base_unit=…&balance=…&goal=…&max_loss=…
[&progression=1,2,4][&table=NAME][&sectors=1,4][&wait=N] answers the exact
odds of those settings as JSON, beside the module's estimate, for the host page to show as the player
types. Bad settings get a 400 with {"error": …}; a chain above STATES states
is not solved (the answer says so, with its size), so that no request can
keep the server busy for long.
"""
import math
import threading
import urllib.parse

from .. import argtypes, engine, oddsview
from ..tables import TABLES

ODDS_PATH = "/odds"
# Ten times the states of ordinary settings: solved in well under a second.
STATES = 200_000
MAX_QUERY = 2000
# The first request loads the strategy module; requests run on threads.
_loading = threading.Lock()


class BadQuery(ValueError):
    pass


def _one(fields, name, parse, default=None):
    values = fields.get(name)
    if not values:
        if default is None:
            raise BadQuery(f"{name} is required")
        return default
    if len(values) > 1:
        raise BadQuery(f"{name} is given more than once")
    try:
        return parse(values[0].strip())
    except (argtypes.Invalid, ValueError) as exc:
        raise BadQuery(f"{name}: {exc}") from None


def _finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{text!r} is not a finite number")
    return value


def _table(text):
    if text not in TABLES:
        raise ValueError(f"no table {text!r}; the tables are {', '.join(TABLES)}")
    return text


def settings(query):
    """(base unit, oddsview.Settings) of a query string; BadQuery says what is wrong."""
    if len(query) > MAX_QUERY:
        raise BadQuery("the query is too long")
    try:
        fields = urllib.parse.parse_qs(query, keep_blank_values=True, strict_parsing=bool(query),
                                       errors="strict", max_num_fields=20)
    except (ValueError, UnicodeDecodeError):
        raise BadQuery("the query is not readable") from None
    known = {"base_unit", "balance", "goal", "max_loss", "progression", "table", "sectors", "wait"}
    unknown = sorted(set(fields) - known)
    if unknown:
        raise BadQuery(f"unknown setting {unknown[0]}")
    unit = _one(fields, "base_unit", argtypes.positive)
    s = oddsview.Settings(_one(fields, "progression", argtypes.progression_list, [1.0]),
                          _one(fields, "balance", argtypes.non_negative), _one(fields, "goal", _finite),
                          _one(fields, "max_loss", argtypes.non_negative),
                          table=_one(fields, "table", _table, ""),
                          sectors=_one(fields, "sectors", argtypes.sector_list, [1]),
                          wait=_one(fields, "wait", argtypes.count, 0))
    return unit, s


def estimate(unit, s):
    """The module's own estimate, as the host would show it (10000 sampled
    sessions of its offline model, about a millisecond); None without it."""
    try:
        with _loading:
            orv = engine.load()
    except engine.EngineMissing:
        return None
    return orv.Orvanta_Percentage(unit, s.balance, s.goal, s.max_loss, "page", True)


def answer(query):
    """The JSON object for a query: the live strategy's and the offline model's exact odds."""
    unit, s = settings(query)
    try:
        off, live = oddsview.exact(unit, s, max_states=STATES, interactive=True)
    except ValueError as exc:      # amounts outside what the chains take
        raise BadQuery(str(exc)) from None
    from ..odds import money as real       # the real money, where it is solved exactly at once
    m = real.of_live(unit, s.progression, s.balance, s.goal, s.max_loss, s.table_max, live, interactive=True)
    out = oddsview.UnitOdds(unit, estimate(unit, s), off, live, m).to_json()
    out["live"].pop("final_balances")      # thousands of entries; the page shows the outcomes
    if out["money"] is not None:
        out["money"].pop("distribution")
    out["table"] = s.table or None
    out["table_max"] = s.table_max
    return out
