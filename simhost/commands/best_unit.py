"""`orvanta best-unit`: every chip of a table estimated as base unit, and the best."""
from .. import analysis, argtypes, engine
from . import options
from .common import fail

NAME = "best-unit"


def add_parser(sub):
    p = sub.add_parser(NAME, help="the table's base unit with the best chance",
                       description="Estimate every chip of a table as base unit and name the best.")
    options.table(p)
    options.money(p, base_unit=False)
    p.add_argument("--seed", type=argtypes.seed, help="seed the simulation for a repeatable answer")
    options.progress(p)
    return p


def run(args, parser, out):
    try:
        (best, pct), rows = analysis.best_unit(
            args.table, args.balance, args.goal, args.max_loss, casino=args.casino,
            currency=args.currency, seed=args.seed, progress=False if args.no_progress else None)
    except engine.EngineMissing as exc:
        return fail(str(exc))
    print(f"\nBase units of table {args.table} for a balance of {args.balance:g}, goal {args.goal:g}, "
          f"loss limit {args.max_loss:g}:", file=out)
    print(analysis.format_table(rows, best), file=out)
    if not any(r.fits for r in rows):
        print(f"\nNo chip of this table fits these limits (the answer defaults to {best:g} with "
              f"{pct:.2f} %).", file=out)
    else:
        print(f"\nBest base unit: {best:g} {args.currency} ({pct:.2f} % of sessions reach the goal)",
              file=out)
    return 0
