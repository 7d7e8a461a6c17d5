"""`orvanta odds`: per base unit, the module's estimate beside the exact odds
of the offline model and of the live strategy with the player's settings."""
import contextlib
import json
import os
import sys

from .. import estimates as analysis
from ...session import argtypes, preflight
from ...host import engine
from ...exact import view as oddsview
from ...base.formatting import money
from ...base.locations import GRAPHS, default_data_dir
from ...casino.catalogue import TABLES
from . import options
from .common import fail
from .oddscommon import amounts_problem, night_lines, output, pictures, seed, settings_of, strategy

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
    options.night(p)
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
    nights = _nights(args, rows, s)
    if args.picture:
        paths += _night_pictures(args, rows, s, nights)
    if args.json:
        out_rows = [r.to_json() for r in rows]
        for j, nt in zip(out_rows, nights):
            if nt is not None:
                j["night"] = nt.to_json()
        print(json.dumps(out_rows, indent=2), file=out)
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
        nt = nights[rows.index(r)]
        if nt is not None:
            for line in night_lines(nt, args.currency):
                print(f"  {line.lstrip()}" if line.startswith("\n") else f"  {line}", file=out)
    for path in paths:
        print(f"Picture: {path}", file=out)
    return 0


# A night of --sessions sessions per base unit (tune's figures, from the real money).
def _nights(args, rows, s):
    if args.sessions <= 1:
        return [None] * len(rows)
    from ...exact import night, tune
    per_spin = tune.seconds_per_spin(s.table)
    out = []
    for r in rows:
        hours = None if r.live.expected_spins is None else r.live.expected_spins * per_spin / 3600
        out.append(None if r.money is None else night.night(r.money, args.sessions, risk=args.risk,
                                                            hours_per_session=hours))
    return out


def _night_pictures(args, rows, s, nights):
    from ...exact import night
    folder = os.path.abspath(os.path.join(args.data or default_data_dir(), GRAPHS))
    paths = []
    for r, nt in zip(rows, nights):
        if nt is None:
            continue
        steps = "-".join(f"{m:g}" for m in s.progression)
        name = f"night-{args.sessions}-{r.base_unit:g}-{s.balance:g}-{s.goal:g}-{s.max_loss:g}-{steps}-{s.table}.png"
        title = (f"base unit {money(r.base_unit)}, progression {', '.join(f'{m:g}' for m in s.progression)}; "
                 f"balance {money(s.balance)}, goal {money(s.goal)}, loss limit {money(s.max_loss)}")
        paths.append(night.picture(nt, os.path.join(folder, name), title, args.currency))
    return paths
