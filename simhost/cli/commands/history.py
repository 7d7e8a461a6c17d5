"""`orvanta history`: the sessions recorded in the data folder, as a table or CSV."""
import json
import math
import shutil
import sqlite3
import textwrap

from ...base.formatting import columns_that_fit, money, render_table
from ...base.locations import database_path, default_data_dir
from ...records.storage import Store
from . import options
from .common import fail

NAME = "history"


def _list(text):
    try:
        return ",".join(f"{x:g}" if isinstance(x, float) else str(x) for x in json.loads(text))
    except (TypeError, ValueError):
        return None


def _percent(p):
    return None if p is None else f"{p * 100:.2f} %"


# (column, header, alignment, how a value is shown)
COLUMNS = (("id", "#", ">", str), ("date", "Date", "<", str), ("casino", "Casino", "<", str),
           ("table_name", "Table", "<", str), ("sectors", "Sectors", "<", _list),
           ("progression", "Progression", "<", _list), ("wait", "Wait", ">", str),
           ("base_unit", "Unit", ">", money), ("initial_balance", "Start", ">", money),
           ("goal", "Goal", ">", money), ("max_loss", "Loss", ">", money), ("seed", "Seed", ">", str),
           ("balance", "Final", ">", money), ("table_balance", "Table bal.", ">", money),
           ("outcome", "Outcome", "<", str), ("p_won", "P(Won)", ">", _percent),
           ("total_time", "Time", ">", str), ("written", "Written", "<", str), ("points", "Points", ">", str))


# What a narrow terminal keeps, the most important first: how it ended and
# the money (the table's balance is the real money), then the settings that
# played it, then where and when.
IMPORTANCE = ("id", "outcome", "balance", "table_balance", "sectors", "progression", "wait", "base_unit", "goal",
              "max_loss", "initial_balance", "written", "table_name", "p_won", "date", "seed", "total_time",
              "casino", "points")


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="List the sessions recorded in the data folder's database: where and "
                                   "how each was played, its outcome and the exact chance of winning "
                                   "with its settings (P(Won)). `orvanta replay N` plays one again.")
    options.data(p)
    p.add_argument("--csv", metavar="FILE", nargs="?", const="-",
                   help="export the sessions with every setting and the exact odds as CSV to FILE "
                        "(or standard output)")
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
    headers = [h for _, h, _, _ in COLUMNS]
    for r in rows:
        r["written"] = _written(r)
    cells = [[_cell(r.get(k), show) for k, _, _, show in COLUMNS] for r in rows]
    align = [a for _, _, a, _ in COLUMNS]
    width = terminal_width(out)
    full = render_table(headers, cells, align)
    left_out = []
    if width is None or max(map(len, full.split("\n"))) <= width:
        print(full, file=out)
    else:
        keys = [k for k, _, _, _ in COLUMNS]
        kept = columns_that_fit(headers, cells, width, [keys.index(k) for k in IMPORTANCE])
        print(render_table([headers[i] for i in kept], [[r[i] for i in kept] for r in cells],
                           [align[i] for i in kept], compact=True), file=out)
        left_out = [h for i, h in enumerate(headers) if i not in kept]
    print(f"\n{len(rows)} session(s) in {store.path}", file=out)
    print(textwrap.fill(totals(rows), width or 1000, subsequent_indent="  "), file=out)
    short = [f"session {r['id']} ({r['written']})" for r in rows if (r["written"] or "").startswith("no ")]
    if short:
        print(textwrap.fill(f"Not all written, the record kept: {', '.join(short)}. A session stopped "
                            "while it was writing out leaves its record without the rest.", width or 1000),
              file=out)
    if left_out:
        print(textwrap.fill(f"Left out to fit {width} columns: {', '.join(left_out)} (all of them "
                            "with --csv, or in a wider terminal)", width), file=out)
    return 0


def _written(row):
    """What of the session's output was written: "all", or what is missing."""
    if row.get("written") is None:
        return None      # recorded before this was noted
    done = set(row["written"].split(","))
    missing = [k for k in (row.get("to_write") or "").split(",") if k and k not in done]
    return "no " + ", ".join(missing) if missing else "all"


def _seconds(text):
    try:
        h, m, s = (int(x) for x in str(text).split(":"))
    except ValueError:
        return None
    return h * 3600 + m * 60 + s


def _net(rows, key, start):
    """Sums of `key` minus `start` per currency, as "+12.30 EUR, -1.00 GBP"."""
    sums = {}
    for r in rows:
        a, b = r.get(key), r.get(start)
        if isinstance(a, (int, float)) and isinstance(b, (int, float)):
            cur = r.get("currency") or "?"
            sums.setdefault(cur, []).append(a - b)
    nets = {c: round(math.fsum(v), 2) for c, v in sums.items()}
    return ", ".join(f"{'+' if v >= 0 else '-'}{money(abs(v))} {c}" for c, v in sorted(nets.items())) or "-"


def totals(rows):
    """One line summing up the sessions shown."""
    counts = {}
    for r in rows:
        counts[r.get("outcome") or "none"] = counts.get(r.get("outcome") or "none", 0) + 1
    for r in rows:
        r["_table_start"] = r["balance_given"] if r.get("balance_given") is not None else r.get("initial_balance")
    seconds = [t for t in (_seconds(r.get("total_time")) for r in rows) if t is not None]
    spent = sum(seconds)
    time_text = f"{spent // 3600}:{spent // 60 % 60:02d}:{spent % 60:02d}"
    return (f"Totals: {len(rows)} session{'s' if len(rows) != 1 else ''} ("
            + ", ".join(f"{n} {name}" for name, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
            + f"); booked {_net(rows, 'balance', 'initial_balance')}; table {_net(rows, 'table_balance', '_table_start')}"
            + f"; {time_text} at the table")


def terminal_width(out):
    """The width of the terminal the table is printed on; None when it goes
    to a file or a pipe, which get every column."""
    try:
        if not out.isatty():
            return None
    except (AttributeError, ValueError):
        return None
    return shutil.get_terminal_size().columns


def _cell(v, show):
    if v is None:
        return "-"
    shown = show(v)
    return "-" if shown is None else shown
