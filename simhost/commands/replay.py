"""`orvanta replay N`: a recorded session played again from its record.

Every setting the session was played with is in its record, the wheel's seed
included, so the replay deals the same results to the same strategy and must
end the same way; the command says whether it did. The replay is played on
the virtual clock at the recorded table's pace and writes nothing.
"""
import json
import sys
import sqlite3

from .. import engine, preflight, session, summary
from ..formatting import money
from ..locations import database_path, default_data_dir
from ..storage import Store
from ..tables import TABLES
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


def options_of(row):
    """The PlayOptions a recorded session was played with."""
    if row.get("sectors") is None:
        raise NotReplayable(f"session {row['id']} was recorded without its settings (by an older "
                            "orvanta), so it cannot be played again")
    if row.get("table_name") not in TABLES:
        raise NotReplayable(f"session {row['id']} was played at table {row.get('table_name')!r}, "
                            "which this casino does not run")
    balance = row["balance_given"] if row.get("balance_given") is not None else row["initial_balance"]
    return session.PlayOptions(
        sectors=json.loads(row["sectors"]), progression=json.loads(row["progression"]), wait=row["wait"],
        base_unit=row["base_unit"], balance=balance, goal=row["goal"], max_loss=row["max_loss"],
        table=row["table_name"], casino=row["casino"], currency=row["currency"], seed=row["seed"],
        max_spins=row["max_spins"] or None, pace=row.get("pace") or "table", graph=False)


def compare(row, store, result):
    """The differences between the record and the replay, one line each."""
    spins, balances = store.series(row["id"])
    dealt = [r[1] for r in store.rounds(row["id"])]
    played = result.table.ledger.results()
    if row.get("status") == "interrupted":
        # Stopped by the player: the replay plays on; what was played must be the same.
        same = played[:len(dealt)] == dealt
        return [] if same else [f"the first {len(dealt)} results differ"]
    rec = result.record
    checks = [("outcome", row["outcome"], rec.outcome if rec else None),
              ("strategy balance", row["balance"], rec.balance if rec else None),
              ("table balance", row["table_balance"], result.table_balance),
              ("spins", len(dealt), result.table.spins),
              ("results", dealt, played),
              ("balance graph", (spins, balances), (list(result.spins or []), list(result.balances or [])))]
    return [f"{name}: recorded {_short(a)}, replayed {_short(b)}" for name, a, b in checks if a != b]


def _short(v):
    text = str(v)
    return text if len(text) <= 60 else text[:57] + "..."


def run(args, parser, out):
    store = Store(database_path(args.data or default_data_dir()))
    try:
        row = store.session(args.session_id)
    except sqlite3.DatabaseError as exc:
        return fail(f"{store.path}: {exc}")
    if row is None:
        return fail(f"no session {args.session_id} in {store.path} (see orvanta history)", 2)
    try:
        opts = options_of(row)
    except NotReplayable as exc:
        return fail(str(exc))
    found = preflight.check(opts.base_unit, opts.progression, opts.balance, opts.goal, opts.max_loss,
                            table=TABLES[opts.table], max_spins=opts.max_spins, allow_endless=True)
    for warning in found.warnings:
        print(f"warning: {warning}", file=sys.stderr)
    try:
        result = session.play(opts)
    except engine.EngineMissing as exc:
        return fail(str(exc))
    result.headline = session.headline(result)
    print(f"Replay of session {row['id']} ({row['date']}, {row['outcome']}):", file=out)
    print(summary.describe(result), file=out)
    if result.interrupted:
        print("Interrupted: the replay did not finish.", file=out)
        return 130
    differences = compare(row, store, result)
    if row.get("status") == "interrupted" and not differences:
        print(f"\nThe recorded session was stopped by the player; the replay dealt the same "
              f"{len(store.rounds(row['id']))} results and played on to its end.", file=out)
        return 0
    if differences:
        print("\nThe replay differs from the record:", file=out)
        for line in differences:
            print(f"  - {line}", file=out)
        return 1
    print(f"\nSame result as recorded: {row['outcome']}, strategy balance {money(row['balance'])}, "
          f"table balance {money(row['table_balance'])}, {result.table.spins} spins.", file=out)
    return 0
