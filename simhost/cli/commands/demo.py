"""`orvanta demo`: a fixed session at the speed table, with its summary."""
import os

from ...session import argtypes
from ...session.session import Settings, Wiring
from ...base.formatting import money
from . import options
from .common import data_folder_problem, exact_odds, fail, play_and_report, remove_stale_temporaries

NAME = "demo"

DEMO = dict(sectors=[1, 4], progression=[1.0, 1.0, 2.0, 2.0, 3.0, 4.0, 6.0], wait=3,
            base_unit=0.2, balance=100.0, goal=20.0, max_loss=50.0, table="speed", seed=7)


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Play a fixed demo session at the simulated speed table.")
    p.add_argument("--seed", type=argtypes.seed, default=DEMO["seed"], help=f"wheel seed (default {DEMO['seed']})")
    options.data(p, default=os.path.join("out", "demo"))
    return p


def run(args, parser, out):
    d = dict(DEMO, seed=args.seed)
    problem = data_folder_problem(args.data)
    if problem:
        return fail(problem)
    remove_stale_temporaries(args.data)
    print(f"Demo: sectors {d['sectors']}, progression {d['progression']}, wait {d['wait']}, "
          f"base unit {money(d['base_unit'])}, balance {money(d['balance'])}, goal {money(d['goal'])}, "
          f"loss limit {money(d['max_loss'])}, table {d['table']}\n", file=out)
    settings = Settings(**d)
    wiring = Wiring(data_dir=args.data, say=lambda text: print(text, file=out))
    # The odds are stored with the record, as for play.
    return play_and_report(settings, wiring, out, odds=exact_odds(settings))
