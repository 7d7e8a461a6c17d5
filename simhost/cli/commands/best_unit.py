"""`orvanta best-unit`: the table's base units ranked by the exact chance of
winning with the player's settings, beside the module's own answer."""
import contextlib
import json
import sys

from .. import estimates as analysis
from ...host import engine
from ...exact import view as oddsview
from ...base.formatting import money
from ...casino.catalogue import TABLES
from . import options
from .common import fail
from .oddscommon import amounts_problem, output, pictures, seed, settings_of, strategy

NAME = "best-unit"


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Rank every chip of a table as base unit by the exact chance that the "
                                   "live strategy with your settings wins, beside the module's own answer "
                                   "(the best of its estimates). "
                                   + oddsview.ESTIMATE_IS.replace("%", "%%"))
    options.table(p)
    options.money(p, base_unit=False)
    strategy(p)
    seed(p)
    output(p)
    options.progress(p)
    return p


def run(args, parser, out):
    s = settings_of(args)
    problem = amounts_problem(TABLES[s.table].chip_values(), s)
    if problem:
        return fail(problem, 2)
    try:
        with contextlib.redirect_stdout(sys.stderr) if args.json else contextlib.nullcontext():
            (best, pct), est_rows = analysis.best_unit(
                args.table, args.balance, args.goal, args.max_loss, casino=args.casino,
                currency=args.currency, seed=args.seed, progress=False if args.no_progress else None)
    except engine.EngineMissing as exc:
        return fail(str(exc))
    units = [r.base_unit for r in est_rows]
    try:
        rows = oddsview.rows(units, {r.base_unit: r.percent for r in est_rows}, s)
    except ValueError as exc:
        return fail(str(exc), 2)
    ranked = sorted(rows, key=lambda r: -(r.live.won or 0.0))      # stable: the table's order on ties
    top = ranked[0] if ranked and (ranked[0].live.won or 0.0) > 0 else None
    paths = pictures(args, [top], s, out) if args.picture and top else []
    if args.json:
        print(json.dumps([r.to_json() for r in ranked], indent=2), file=out)
        return 0
    print(f"\nBase units of table {args.table}, best first, for a balance of {money(args.balance)}, goal "
          f"{money(args.goal)}, loss limit {money(args.max_loss)}, progression {s.progression}:", file=out)
    print(oddsview.format_rows(ranked, best=top.base_unit if top else None, currency=args.currency), file=out)
    print(f"\n{oddsview.ESTIMATE_IS}", file=out)
    if not any(r.fits for r in est_rows):
        print(f"The module: no chip of this table fits these limits (its answer defaults to {money(best)} "
              f"with {pct:.2f} %).", file=out)
    else:
        print(f"The module's answer: {money(best)} {args.currency} ({pct:.2f} % of its offline sessions "
              f"reach the goal).", file=out)
    if top is None:
        print("Exact odds: with these settings no base unit of this table can win a session.", file=out)
    else:
        print(f"Exact odds: {money(top.base_unit)} {args.currency} wins {top.live.won * 100:.2f} % of live "
              f"sessions with your settings.", file=out)
        if top.base_unit != best:
            print(f"The two disagree: the module's {money(best)} wins "
                  f"{_won(rows, best)} of live sessions with your settings.", file=out)
    for path in paths:
        print(f"Picture: {path}", file=out)
    return 0


def _won(rows, unit):
    for r in rows:
        if r.base_unit == unit and r.live.won is not None:
            return f"{r.live.won * 100:.2f} %"
    return "an unknown share"
