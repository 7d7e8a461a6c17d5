"""The `orvanta` command line: play at the simulated table, estimate, install."""
import argparse
import os
import re
import signal
import sys

from . import __version__, argtypes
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
    args = parser.parse_args(argtypes.attach_negative_values(sys.argv[1:] if argv is None else argv))
    try:
        code = COMMANDS[args.command].run(args, parser, out)
        out.flush()     # inside the try: a reader gone shows here, not at exit
        return code
    except BrokenPipeError:
        return _reader_gone(out)
    except KeyboardInterrupt:
        print("orvanta: error: interrupted", file=sys.stderr)
        return 130
    except ModuleNotFoundError as exc:
        missing = _missing_sim_dependency(exc)
        if not missing:
            raise
        return fail(f"the simulated host needs {missing}, which is not installed: pip install 'orvanta[sim]'")
    except OSError as exc:
        where = f": {exc.filename}" if exc.filename else ""
        return fail(f"{exc.strerror or exc}{where}")


def _reader_gone(out):
    """The output's reader stopped reading (`orvanta history | head -1`): end
    quietly, as a tool the pipe's signal ends does, with 128 + SIGPIPE where
    there is one. Standard output is pointed at the null device so that the
    flush at exit cannot fail again."""
    if out is sys.stdout:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)
        except (OSError, ValueError):    # no file descriptor behind it
            pass
    pipe = getattr(signal, "SIGPIPE", None)
    return 128 + pipe if pipe else 1


def _missing_sim_dependency(error):
    """The distribution of the extra `sim` whose absence raised error, if any."""
    from importlib import metadata
    top = (error.name or "").partition(".")[0]
    try:
        requirements = metadata.requires("orvanta") or []
    except metadata.PackageNotFoundError:
        return None
    for requirement in requirements:
        name, _, marker = requirement.partition(";")
        name = re.match(r"[A-Za-z0-9._-]+", name.strip()).group(0)
        if re.search(r"""extra\s*==\s*["']sim["']""", marker) and name.lower().replace("-", "_") == top.lower():
            return name
    return None
