"""The `orvanta` command line: play at the simulated table, estimate, install."""
import argparse
import sys

from . import __version__
from .commands import COMMANDS
from .commands.common import fail


def build_parser():
    parser = argparse.ArgumentParser(
        prog="orvanta", description="Play the Orvanta strategy at a simulated roulette table, "
        "estimate its chances and install it into a host.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for command in COMMANDS.values():
        command.add_parser(sub)
    return parser


def main(argv=None, out=None):
    out = out or sys.stdout
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return COMMANDS[args.command].run(args, parser, out)
    except KeyboardInterrupt:
        print("orvanta: error: interrupted", file=sys.stderr)
        return 130
    except OSError as exc:
        where = f": {exc.filename}" if exc.filename else ""
        return fail(f"{exc.strerror or exc}{where}")
