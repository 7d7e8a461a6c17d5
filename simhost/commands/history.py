"""`orvanta history`: the sessions recorded in the data folder, as a table or CSV."""
import sqlite3

from ..formatting import money, render_table
from ..locations import database_path, default_data_dir
from ..storage import Store
from . import options
from .common import fail

NAME = "history"

COLUMNS = (("id", "#", ">"), ("date", "Date", "<"), ("casino", "Casino", "<"),
           ("table_name", "Table", "<"), ("base_unit", "Unit", ">"),
           ("initial_balance", "Start", ">"), ("goal", "Goal", ">"), ("balance", "Final", ">"),
           ("table_balance", "Table bal.", ">"), ("outcome", "Outcome", "<"),
           ("total_time", "Time", ">"), ("points", "Points", ">"))


def add_parser(sub):
    p = sub.add_parser(NAME, help="the recorded sessions",
                       description="List the sessions recorded in the data folder's database.")
    options.data(p)
    p.add_argument("--csv", metavar="FILE", nargs="?", const="-",
                   help="export the sessions as CSV to FILE (or standard output)")
    return p


def run(args, parser, out):
    store = Store(database_path(args.data or default_data_dir()))
    try:
        return _history(store, args, out)
    except sqlite3.DatabaseError as exc:
        return fail(f"{store.path}: {exc}")


def _history(store, args, out):
    if args.csv:
        if args.csv == "-":
            store.export_csv(out)
        else:
            with open(args.csv, "w", newline="", encoding="utf-8") as f:
                n = store.export_csv(f)
            print(f"{n} session(s) written to {args.csv}", file=out)
        return 0
    rows = store.sessions()
    if not rows:
        print(f"No sessions recorded in {store.path} yet.", file=out)
        return 0
    cells = [[_cell(r.get(k)) for k, _, _ in COLUMNS] for r in rows]
    print(render_table([h for _, h, _ in COLUMNS], cells, [a for _, _, a in COLUMNS]), file=out)
    print(f"\n{len(rows)} session(s) in {store.path}", file=out)
    return 0


def _cell(v):
    if v is None:
        return "-"
    if isinstance(v, float):
        return money(v)
    return str(v)
