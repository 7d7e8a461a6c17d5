"""`orvanta replay N`: a recorded session played again from its record.

Every setting the session was played with is in its record, the wheel's seed
included, so the replay deals the same results to the same strategy and must
end the same way; the command says whether it did. The replay is played on
the virtual clock at the recorded table's pace and writes nothing.
"""
import json
import math
import sqlite3
import sys

from ...host import engine
from ...session import preflight, session
from .. import summary
from ...base.formatting import money
from ...base.locations import database_path, default_data_dir
from ...records.storage import Store
from ...casino.catalogue import TABLES
from . import options
from .common import fail

NAME = "replay"


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Play a recorded session again with every setting of its record "
                                   "(sectors, progression, wait, money, table, seed, spin limit) and "
                                   "say whether it ends the same: outcome, both balances, spins and "
                                   "the balance graph. Writes nothing to the data folder.")
    p.add_argument("session_id", metavar="N", type=int, help="the session's number in `orvanta history`")
    options.data(p)
    return p


class NotReplayable(Exception):
    pass


STATUSES = ("finished", "stopped", "interrupted")
PACES = ("table", "realtime")


def _number(v):
    return type(v) in (int, float) and math.isfinite(v)


def _count(v):
    return type(v) is int and v >= 0


def _json_list(ok):
    def check(text):
        try:
            values = json.loads(text) if isinstance(text, str) else None
        except ValueError:
            return False
        return isinstance(values, list) and bool(values) and all(map(ok, values))
    return check


# Each stored value a replay rests on, what it must be, and how to say so.
CHECKS = (
    ("sectors", _json_list(lambda v: type(v) is int and 1 <= v <= 6), "a list of sectors 1 to 6"),
    ("progression", _json_list(_number), "a list of multipliers"),
    ("wait", _count, "a whole number from 0"),
    ("base_unit", lambda v: _number(v) and v > 0, "an amount above 0"),
    ("initial_balance", _number, "an amount"),
    ("balance_given", lambda v: v is None or _number(v), "an amount"),
    ("goal", _number, "an amount"),
    ("max_loss", _number, "an amount"),
    ("balance", _number, "an amount"),
    ("table_balance", _number, "an amount"),
    ("seed", lambda v: type(v) is int, "a whole number"),
    ("max_spins", _count, "a whole number of spins from 0"),
    ("casino", lambda v: isinstance(v, str), "a name"),
    ("currency", lambda v: isinstance(v, str), "a name"),
    ("outcome", lambda v: isinstance(v, str), "an outcome"),
    ("status", lambda v: v in STATUSES, "one of " + ", ".join(STATUSES)),
    ("pace", lambda v: v is None or v in PACES, "one of " + ", ".join(PACES)),
)


def checked(row):
    """Refuses a record a replay cannot rest on, naming the first column at fault."""
    if row.get("sectors") is None:
        raise NotReplayable(f"session {row['id']} was recorded without its settings (by an older "
                            "orvanta), so it cannot be played again")
    if row.get("table_name") not in TABLES:
        raise NotReplayable(f"session {row['id']} was played at table {row.get('table_name')!r}, "
                            "which this casino does not run")
    for name, ok, what in CHECKS:
        if not ok(row.get(name)):
            raise NotReplayable(f"session {row['id']} cannot be played again: its column {name} holds "
                                f"{_short(repr(row.get(name)))}, not {what}")
    return row


def recorded(store, row):
    """The session's balance graph and the table's books, as stored."""
    sid = row["id"]
    try:
        spins, balances = store.series(sid)
    except (ValueError, TypeError) as exc:
        raise NotReplayable(f"session {sid} cannot be played again: its balance series cannot be "
                            f"read ({exc})") from None
    try:
        books = store.rounds(sid)
    except (ValueError, TypeError, AttributeError, IndexError) as exc:
        raise NotReplayable(f"session {sid} cannot be played again: its table's books (table_books) "
                            f"cannot be read ({exc})") from None
    for n, (spin, res, *amounts, covered) in enumerate(books, 1):
        if spin != n or type(res) is not int or not 0 <= res <= 36 or not all(map(_number, amounts)):
            raise NotReplayable(f"session {sid} cannot be played again: its table_books entry for spin "
                                f"{spin} holds {_short(repr((spin, res, *amounts)))}, not a settled spin")
    return (spins, balances), books


def options_of(row, spins):
    """The Settings a recorded session was played with. The table closes
    after the recorded spins (one more for a session that ended by itself,
    to show a replay that would go on): a replay always ends."""
    row = checked(row)
    balance = row["balance_given"] if row.get("balance_given") is not None else row["initial_balance"]
    limit = spins if row["status"] == "interrupted" else spins + 1
    if row["max_spins"]:
        limit = min(limit, row["max_spins"])
    return session.Settings(
        sectors=json.loads(row["sectors"]), progression=json.loads(row["progression"]), wait=row["wait"],
        base_unit=row["base_unit"], balance=balance, goal=row["goal"], max_loss=row["max_loss"],
        table=row["table_name"], casino=row["casino"], currency=row["currency"], seed=row["seed"],
        max_spins=limit, pace=row.get("pace") or "table", graph=False)


def compare(row, series, books, result):
    """The differences between the record and the replay, one line each."""
    rec = result.record
    stopped_here = row["status"] == "interrupted" and result.closed and result.table.spins == len(books)
    # An interrupted session is played to where it was stopped: that is its end.
    outcome_ = session.INTERRUPTED if stopped_here else rec.outcome if rec else None
    played = [(n, res, st, rt, bal, list(cov)) for n, res, st, rt, bal, cov in session._ledger_books(result.table).rows()]
    checks = [("outcome", row["outcome"], outcome_),
              ("strategy balance", row["balance"], rec.balance if rec else None),
              ("table balance", row["table_balance"], result.table_balance),
              ("spins", len(books), result.table.spins),
              ("results", [b[1] for b in books], [p[1] for p in played]),
              ("table's books", books, played),
              ("balance graph", series, (list(result.spins or []), list(result.balances or [])))]
    for name in ("strategy", "base_unit", "initial_balance", "goal", "casino"):
        checks.append((name, row[name], getattr(rec, name) if rec else None))
    if row["status"] != "interrupted" and row.get("pace") != "realtime":
        # Table time on the virtual clock: the same spins take the same time.
        checks.append(("total_time", row["total_time"], rec.total_time if rec else None))
    out = []
    for name, a, b in checks:
        if a == b:
            continue
        if name == "table's books" and len(a) == len(b):
            n = next(i for i, (x, y) in enumerate(zip(a, b)) if x != y)
            a, b = a[n], b[n]
            name = f"table's books at spin {n + 1}"
        out.append(f"{name}: recorded {_short(a)}, replayed {_short(b)}")
    return out


def _short(v):
    text = str(v)
    return text if len(text) <= 60 else text[:57] + "..."


def run(args, parser, out):
    store = Store(database_path(args.data or default_data_dir()))
    try:
        row = store.session(args.session_id)
        if row is None:
            return fail(f"no session {args.session_id} in {store.path} (see orvanta history)", 2)
        series, books = recorded(store, checked(row))
    except sqlite3.DatabaseError as exc:
        return fail(f"{store.path}: {exc}")
    except NotReplayable as exc:
        return fail(str(exc))
    opts = options_of(row, len(books))
    found = preflight.check(opts.base_unit, list(opts.progression), opts.balance, opts.goal, opts.max_loss,
                            table=TABLES[opts.table], max_spins=opts.max_spins, allow_endless=True)
    for warning in found.warnings:
        print(f"warning: {warning}", file=sys.stderr)
    print(f"Replay of session {row['id']} ({row['date']}, {row['outcome']}):", file=out)
    if not books and row["status"] == "interrupted":
        return _stopped_before_the_first_spin(row, series, opts, out)
    try:
        result = session.play(opts)
    except engine.EngineMissing as exc:
        return fail(str(exc))
    print(summary.describe(result), file=out)
    if result.interrupted:
        print("Interrupted: the replay did not finish.", file=out)
        return 130
    differences = compare(row, series, books, result)
    if differences:
        print("\nThe replay differs from the record:", file=out)
        for line in differences:
            print(f"  - {line}", file=out)
        return 1
    if row["status"] == "interrupted":
        print(f"\nThe recorded session was stopped by the player after {len(books):,} spins; the replay "
              f"played those spins and stopped there.", file=out)
    print(f"\nSame result as recorded: {row['outcome']}, strategy balance {money(row['balance'])}, "
          f"table balance {money(row['table_balance'])}, {result.table.spins} spins.", file=out)
    return 0


def _stopped_before_the_first_spin(row, series, opts, out):
    """Nothing was dealt: the record must show the session's start."""
    start = round(opts.balance, 2)
    checks = [("strategy balance", row["balance"], start), ("table balance", row["table_balance"], opts.balance),
              ("balance graph", series, ([0], [start]))]
    differences = [f"{name}: recorded {_short(a)}, replayed {_short(b)}" for name, a, b in checks if a != b]
    if differences:
        print("\nThe replay differs from the record:", file=out)
        for line in differences:
            print(f"  - {line}", file=out)
        return 1
    print(f"\nThe recorded session was stopped by the player before its first spin: nothing to play "
          f"again. Same result as recorded: {row['outcome']}, strategy balance {money(row['balance'])}.",
          file=out)
    return 0
