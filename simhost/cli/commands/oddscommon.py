"""What `odds` and `best-unit` share: the live strategy's options, the
output options, the settings they describe and the pictures they draw."""
import os

from .. import estimates as analysis
from ...session import argtypes
from ...exact import view as oddsview
from ...casino import stakes
from ...base.formatting import money
from ...base.locations import GRAPHS, default_data_dir
from . import options


def strategy(p):
    p.add_argument("--progression", type=argtypes.progression_list, nargs="+", action=argtypes.Joined,
                   default=[1.0], metavar="MULTIPLIER",
                   help=f"stake multipliers of the live strategy, {argtypes.LISTS}: 1,1,2,3 or 1 1 2 3 "
                        "(default 1)")
    p.add_argument("--sectors", type=argtypes.sector_list, nargs="+", action=argtypes.Joined, default=[1],
                   metavar="SECTOR",
                   help=f"sectors 1 to 6, {argtypes.LISTS} (default 1): only the expected duration "
                        "depends on them")
    p.add_argument("--wait", type=argtypes.count, default=0,
                   help="misses in a row that prime a sector (default 0): only the expected duration "
                        "depends on it")


def output(p):
    p.add_argument("--json", action="store_true",
                   help="print a JSON array with one object per base unit instead of the table")
    p.add_argument("--picture", action="store_true",
                   help="also draw the distribution of the final booked balance of the live strategy "
                        "(goal line and loss floor marked) as a PNG in the data folder's graphs/")
    options.data(p)


def settings_of(args):
    return oddsview.Settings(list(args.progression), args.balance, args.goal, args.max_loss,
                             table=args.table, sectors=list(args.sectors), wait=args.wait)


def pictures(args, rows, s, out):
    folder = os.path.abspath(os.path.join(args.data or default_data_dir(), GRAPHS))
    paths = []
    for r in rows:
        if r.live.solved:
            name = (f"odds-{r.base_unit:g}-{s.balance:g}-{s.goal:g}-{s.max_loss:g}-"
                    f"{'-'.join(f'{m:g}' for m in s.progression)}-{s.table}.png")
            paths.append(oddsview.picture(r, s, os.path.join(folder, name), args.currency))
    return paths


def seed(p):
    p.add_argument("--seed", type=argtypes.seed, help=analysis.SEED_HELP)


def amounts_problem(units, s):
    """One line refusing amounts the table cannot hold (checked before any
    warning about them, which would only repeat a number of 300 digits), or None."""
    for unit in units:
        problem = stakes.problem(unit, s.balance, s.goal, s.max_loss, s.progression)
        if problem:
            return f"{problem}; nothing was worked out"
    return None


def percent(p):
    return "-" if p is None else f"{p * 100:.2f} %"


def duration(hours):
    if hours is None:
        return "-"
    return f"{hours * 60:,.0f} min" if hours < 2 else f"{hours:,.1f} h"


def night_lines(nt, currency="EUR"):
    lines = [f"\nA night of {nt.sessions:,} sessions"
             + ("" if nt.exact else " (from an estimated session)") + ":",
             f"  expected result {nt.expected:+,.2f} {currency}; ahead after the night {percent(nt.ahead)}",
             f"  5 % / 50 % / 95 % points: {nt.points[5]:+,.2f} / {nt.points[50]:+,.2f} / "
             f"{nt.points[95]:+,.2f} {currency}"]
    if nt.risk is not None:
        lines.append(f"  chance of losing more than {money(nt.risk)} {currency}: {percent(nt.risk_chance)}")
    if nt.hours is not None:
        lines.append(f"  expected time at the table: {duration(nt.hours)}")
    return lines
