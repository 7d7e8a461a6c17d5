"""`orvanta odds`: the module's estimate of reaching the goal, per base unit."""
from .. import analysis, argtypes, engine
from . import options
from .common import fail

NAME = "odds"


def add_parser(sub):
    p = sub.add_parser(NAME, help="chance of reaching the goal for given settings",
                       description="Estimate the chance of reaching the goal from 10000 simulated sessions "
                                   "per base unit.")
    p.add_argument("--base-unit", type=argtypes.positive, nargs="+", default=[0.1], metavar="UNIT",
                   help="one or more base units (default 0.1)")
    options.money(p, base_unit=False)
    p.add_argument("--seed", type=argtypes.seed, help="seed the simulation for a repeatable estimate")
    options.progress(p)
    return p


def run(args, parser, out):
    try:
        rows = analysis.odds(args.base_unit, args.balance, args.goal, args.max_loss, seed=args.seed,
                             progress=False if args.no_progress else None)
    except engine.EngineMissing as exc:
        return fail(str(exc))
    print(f"\nChance of reaching the goal of {args.goal:g} from a balance of {args.balance:g} "
          f"with a loss limit of {args.max_loss:g} ({analysis.RUNS} simulated sessions per unit):",
          file=out)
    print(analysis.format_table(rows, fits_column=False), file=out)
    return 0
