"""`orvanta odds`: per base unit, the module's estimate beside the exact odds
of the offline model and of the live strategy with the player's settings."""
import contextlib
import json
import sys

from .. import analysis, argtypes, engine, oddsview, preflight
from ..formatting import money
from ..tables import TABLES
from . import options
from .common import fail
from .oddscommon import amounts_problem, output, pictures, seed, settings_of, strategy

NAME = "odds"


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Per base unit: the module's estimate of reaching the goal (10000 "
                                   "simulated sessions, with its 95 % margin), the exact chance of the "
                                   "module's offline model, and the exact outcome probabilities of the "
                                   "live strategy with your own progression at your table. "
                                   + oddsview.ESTIMATE_IS.replace("%", "%%") + " "
                                   + oddsview.DURATION_NOTE)
    p.add_argument("--base-unit", type=argtypes.positive_list, nargs="+", action=argtypes.Joined,
                   default=[0.1], metavar="UNIT",
                   help=f"one or more base units, {argtypes.LISTS}: 0.1,0.5 or 0.1 0.5 (default 0.1)")
    options.money(p, base_unit=False)
    strategy(p)
    options.table(p)
    seed(p)
    output(p)
    options.progress(p)
    return p


def estimates(args, quiet):
    # With --json the module's progress line goes to standard error, so that
    # standard output holds the JSON alone.
    with contextlib.redirect_stdout(sys.stderr) if quiet else contextlib.nullcontext():
        rows = analysis.odds(args.base_unit, args.balance, args.goal, args.max_loss, seed=args.seed,
                             progress=False if args.no_progress else None)
    return {r.base_unit: r.percent for r in rows}


def run(args, parser, out):
    s = settings_of(args)
    problem = amounts_problem(args.base_unit, s)
    if problem:
        return fail(problem, 2)
    for unit in args.base_unit:
        found = preflight.check(unit, s.progression, s.balance, s.goal, s.max_loss, table=TABLES[s.table])
        for text in found.warnings + ([found.refusal.partition("; give")[0]] if found.refusal else []):
            print(f"warning: base unit {money(unit)}: {text}", file=sys.stderr)
    try:
        est = estimates(args, args.json)
    except engine.EngineMissing as exc:
        return fail(str(exc))
    try:
        rows = oddsview.rows(args.base_unit, est, s)
    except ValueError as exc:
        return fail(str(exc), 2)
    paths = pictures(args, rows, s, out) if args.picture else []
    if args.json:
        print(json.dumps([r.to_json() for r in rows], indent=2), file=out)
        for path in paths:
            print(f"Picture: {path}", file=sys.stderr)
        return 0
    print(f"\nBalance {money(args.balance)}, goal {money(args.goal)}, loss limit {money(args.max_loss)}, "
          f"progression {s.progression}, table {s.table} (at most {money(s.table_max)} per number):", file=out)
    print(oddsview.format_rows(rows, currency=args.currency), file=out)
    print(f"\n{oddsview.ESTIMATE_IS}", file=out)
    print("Won, Lost, Tied and Table Limit are the live strategy's outcomes as it books them. "
          + oddsview.DURATION_NOTE, file=out)
    for r in rows:
        print(f"\nBase unit {money(r.base_unit)}:", file=out)
        for line in oddsview.describe_live(r, args.currency, args.balance):
            print(f"  {line}", file=out)
    for path in paths:
        print(f"Picture: {path}", file=out)
    return 0
