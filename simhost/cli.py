"""The `orvanta` command line: play at the simulated table, estimate, install."""
import argparse
import os
import random
import sys

from . import __version__, formserver
from .tables import TABLES

DEMO = dict(sectors=[1, 4], progression=[1.0, 1.0, 2.0, 2.0, 3.0, 4.0, 6.0], wait=3,
            base_unit=0.2, balance=100.0, goal=20.0, max_loss=50.0, table="speed", seed=7)


# Options of `play` the saved form may give, with the defaults otherwise.
PLAY_FORM_OPTIONS = dict(sectors=[1], progression=[1.0], wait=0, base_unit=0.1, balance=100.0, goal=20.0,
                         max_loss=50.0, table="classic", casino="Simulated", currency="EUR",
                         to_addr="player@example.com")


PLAY_EPILOG = (
    "How it plays: every chosen sector counts the results in a row that miss it; after --wait "
    "misses it is primed, and the next result in it starts the betting there (with --wait 0 on "
    "the first sector at once). A bet is 13 stakes of base unit times the progression's "
    "multiplier around the sector's centre; after a loss the strategy climbs one step of "
    "--progression, after a hit it goes back to the first step and to watching. The session "
    "stops at the goal line (balance + goal), below the loss floor (balance - max loss), or "
    "before a bet that the table's limit per number or the floor does not allow; the summary "
    "says which. `orvanta sectors` lists each sector's pockets, draws the wheel and explains more.")


def default_data_dir():
    return os.environ.get("ORVANTA_DATA") or os.path.join(os.path.expanduser("~"), ".orvanta")


# --- argument types: a bad value is a usage error (exit code 2) --------------
def _number(text, what, minimum, strict):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number")
    if value != value or value in (float("inf"), float("-inf")):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    if value < minimum or (strict and value == minimum):
        raise argparse.ArgumentTypeError(f"{what} must be {'above' if strict else 'at least'} {minimum:g}")
    return value


def positive(text):
    return _number(text, "the amount", 0, True)


def non_negative(text):
    return _number(text, "the amount", 0, False)


def count(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


def seed(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
    if not -2**63 <= value < 2**63:     # stored with the session as an SQLite integer
        raise argparse.ArgumentTypeError("a seed is a whole number from -2**63 to 2**63-1")
    return value


def email_address(text):
    from .report import BadAddress, address
    try:
        return address(text)
    except BadAddress as exc:
        raise argparse.ArgumentTypeError(str(exc))


def smtp_port(text):
    return formserver.port(text, lowest=1)


def _pieces(text):
    return [p.strip() for p in text.replace(";", ",").split(",") if p.strip()]


def sector_list(text):
    out = []
    for p in _pieces(text):
        if not p.isdigit() or not 1 <= int(p) <= 6:
            raise argparse.ArgumentTypeError(f"sectors are numbers 1 to 6, not {p!r}")
        out.append(int(p))
    if not out:
        raise argparse.ArgumentTypeError("give at least one sector, e.g. 1,4")
    return out


def progression_list(text):
    out = [_number(p, "a multiplier", 0, False) for p in _pieces(text)]
    if not out or not any(out):
        raise argparse.ArgumentTypeError("give multipliers with at least one above 0, e.g. 1,1,2")
    return out


def _money_args(p, base_unit=True):
    if base_unit:
        p.add_argument("--base-unit", type=positive, default=0.1, help="stake on one number at multiplier 1 (default 0.1)")
    p.add_argument("--balance", type=positive, default=100.0, help="initial balance (default 100)")
    p.add_argument("--goal", type=non_negative, default=20.0, help="profit at which the session stops (default 20)")
    p.add_argument("--max-loss", "--loss-limit", dest="max_loss", type=non_negative, default=50.0,
                   help="loss at which it stops (default 50)")


def _data_arg(p, default=None):
    p.add_argument("--data", "--data-dir", dest="data", metavar="DIR", default=default,
                   help="data folder for the database, reports and pictures "
                        "(default $ORVANTA_DATA or ~/.orvanta)" if default is None else
                        f"data folder (default {default})")


def build_parser():
    parser = argparse.ArgumentParser(
        prog="orvanta", description="Play the Orvanta strategy at a simulated roulette table, "
        "estimate its chances and install it into a host.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    tables = ", ".join(f"{t.name} ({t.title})" for t in TABLES.values())

    p = sub.add_parser("play", help="play one session at the simulated table",
                       description=f"Play one live session at a simulated table. Tables: {tables}.",
                       epilog=PLAY_EPILOG)
    p.add_argument("--sectors", type=sector_list, default=[1], help="sectors 1 to 6, e.g. 1,4 (default 1)")
    p.add_argument("--progression", type=progression_list, default=[1.0],
                   help="stake multipliers, e.g. 1,1,2,3 (default 1)")
    p.add_argument("--wait", type=count, default=0, help="misses in a row that prime a sector (default 0)")
    _money_args(p)
    _table_args(p)
    p.add_argument("--seed", type=seed, help="seed of the table's wheel (default: a fresh one, printed)")
    p.add_argument("--realtime", action="store_true", help="play at a real table's pace (short windows)")
    p.add_argument("--live-stats", action="store_true", help="show the statistics window live")
    p.add_argument("--no-graph", action="store_true", help="no statistics window and no picture")
    p.add_argument("--to", dest="to_addr", metavar="ADDRESS", type=email_address,
                   help="recipient of the session report; needed with --smtp-host (the outbox copy "
                        "is addressed to player@example.com without it)")
    p.add_argument("--max-spins", type=count, default=100000,
                   help="the table closes after this many spins (default 100000, 0: no limit)")
    g = p.add_argument_group(
        "settings from the saved form",
        "With --from-form the session starts as the host starts one from its form: the strategy "
        f"reads its sectors, progression and wait from {formserver.FOLDER_NAME}/{formserver.FILE_NAME} "
        "in the application-data folder (as saved by `orvanta serve`) and empties the file. The "
        "form's base unit, balance, goal, max loss, casino, currency, report address and (if it "
        "names a simulated table) table stand in for options not given.")
    g.add_argument("--from-form", action="store_true",
                   help="take the strategy's settings from the saved form (not with --sectors, "
                        "--progression or --wait)")
    g.add_argument("--appdata", metavar="DIR",
                   help="application-data folder holding the saved form (default $APPDATA)")
    g.add_argument("--wait-for-form", action="store_true",
                   help="when no form is saved yet, wait for a submission (without it the command "
                        "stops with exit code 2)")
    _smtp_args(p)
    _data_arg(p)
    # Unset options are None so that the saved form can stand in for them;
    # the command fills in the defaults shown above.
    p.set_defaults(**{name: None for name in PLAY_FORM_OPTIONS})

    p = sub.add_parser("sectors", help="the sectors' pockets, a picture of the wheel, how the strategy plays",
                       description="List the pockets of each of the six sectors, draw them on a picture "
                                   "of the wheel and explain how the strategy plays them.")
    p.add_argument("--out", metavar="PNG", help="where to write the picture (default: sectors.png in the "
                                                "data folder)")
    p.add_argument("--no-picture", action="store_true", help="only print the sectors and the explanation")
    _data_arg(p)

    p = sub.add_parser("demo", help="play a demo session and print its summary",
                       description="Play a fixed demo session at the simulated speed table.")
    p.add_argument("--seed", type=seed, default=DEMO["seed"], help=f"wheel seed (default {DEMO['seed']})")
    _data_arg(p, default=os.path.join("out", "demo"))

    p = sub.add_parser("odds", help="chance of reaching the goal for given settings",
                       description="Estimate the chance of reaching the goal from 10000 simulated sessions "
                                   "per base unit.")
    p.add_argument("--base-unit", type=positive, nargs="+", default=[0.1], metavar="UNIT",
                   help="one or more base units (default 0.1)")
    _money_args(p, base_unit=False)
    p.add_argument("--seed", type=seed, help="seed the simulation for a repeatable estimate")
    _progress_arg(p)

    p = sub.add_parser("best-unit", help="the table's base unit with the best chance",
                       description="Estimate every chip of a table as base unit and name the best.")
    _table_args(p)
    _money_args(p, base_unit=False)
    p.add_argument("--seed", type=seed, help="seed the simulation for a repeatable answer")
    _progress_arg(p)

    p = sub.add_parser("install", help="install the strategy into a host folder",
                       description="Copy both built modules into HOST_DIR and patch its index.html "
                                   "and scripts.js by importing the installer there.")
    p.add_argument("host_dir", metavar="HOST_DIR", type=_existing_dir)

    p = sub.add_parser("sample-host", help="write the sample host page into a folder",
                       description="Write the sample host page (index.html, scripts.js, style.css) into DIR.")
    p.add_argument("dir", metavar="DIR")
    p.add_argument("--force", action="store_true", help="overwrite files that are there")

    formserver.add_serve_command(sub)

    p = sub.add_parser("history", help="the recorded sessions",
                       description="List the sessions recorded in the data folder's database.")
    _data_arg(p)
    p.add_argument("--csv", metavar="FILE", nargs="?", const="-",
                   help="export the sessions as CSV to FILE (or standard output)")
    return parser


def _table_args(p):
    p.add_argument("--table", choices=sorted(TABLES), default="classic", help="table (default classic)")
    p.add_argument("--casino", default="Simulated", help="casino name passed to the strategy")
    p.add_argument("--currency", default="EUR", help="currency (default EUR)")


def _progress_arg(p):
    p.add_argument("--no-progress", action="store_true", help="no progress bar")


def _smtp_args(p):
    g = p.add_argument_group("report delivery (default: an .eml file in the data folder's outbox)")
    g.add_argument("--smtp-host", help="send the report through this SMTP server")
    g.add_argument("--smtp-port", type=smtp_port, help="SMTP port (default 587 with --smtp-starttls, else 25)")
    g.add_argument("--smtp-starttls", action="store_true", help="upgrade the connection with STARTTLS")
    g.add_argument("--smtp-user", help="SMTP login; the password is read from $ORVANTA_SMTP_PASSWORD")
    g.add_argument("--smtp-cafile", metavar="FILE", help="also trust the certificates in FILE for STARTTLS")


def _existing_dir(text):
    if not os.path.isdir(text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a folder")
    return text


def main(argv=None, out=None):
    out = out or sys.stdout
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        from .commands import COMMANDS
        return COMMANDS[args.command](args, parser, out)
    except KeyboardInterrupt:
        print("orvanta: error: interrupted", file=sys.stderr)
        return 130


def fresh_seed():
    return random.SystemRandom().randrange(1, 10**6)
