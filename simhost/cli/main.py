"""The `orvanta` command line: play at the simulated table, estimate, install."""
import argparse
import os
import signal
import sys

from ..session import argtypes
from . import commands
from .commands.common import fail

# BLAS libraries start a spinning thread per core when first loaded; the few
# solves and pictures that use them are small, so one thread is faster and
# leaves the other cores alone. Set before anything can load one.
BLAS_THREADS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS")


class _Version(argparse.Action):
    """--version, read from the package's metadata only when asked for."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        from .. import __version__
        parser.exit(message=f"{parser.prog} {__version__}\n")


def build_parser(argv=None):
    """The parser. With `argv`, only the command it names is set up (and its
    module imported); the others are listed by name and help alone."""
    parser = argparse.ArgumentParser(
        prog="orvanta", description="Play the Orvanta strategy at a simulated roulette table, "
        "estimate its chances and install it into a host.")
    parser.add_argument("--version", action=_Version, help="show the version and exit")
    sub = _Commands(parser.add_subparsers(dest="command", metavar="COMMAND", required=True))
    chosen = argv[0] if argv and argv[0] in commands.MODULES else None
    for name in commands.MODULES:
        if argv is None or name == chosen:
            commands.load(name).add_parser(sub)
        else:
            sub.add_parser(name, add_help=False)
    return parser


class _Commands:
    """The subparsers, each given its one-line help from the registry."""

    def __init__(self, action):
        self._action = action

    def add_parser(self, name, **kwargs):
        return self._action.add_parser(name, help=commands.HELP[name], **kwargs)


def main(argv=None, out=None):
    out = out or sys.stdout
    for name in BLAS_THREADS:
        os.environ.setdefault(name, "1")
    argv = argtypes.attach_negative_values(sys.argv[1:] if argv is None else list(argv))
    parser = build_parser(argv)
    args = parser.parse_args(argv)
    try:
        code = commands.load(args.command).run(args, parser, out)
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
        from packaging.requirements import InvalidRequirement, Requirement
    except ModuleNotFoundError:
        # packaging comes with the same extra: what is missing is named as imported.
        return top or None
    try:
        requirements = metadata.requires("orvanta") or []
    except metadata.PackageNotFoundError:
        return None
    for text in requirements:
        try:
            requirement = Requirement(text)
        except InvalidRequirement:
            continue
        in_sim = requirement.marker is not None and requirement.marker.evaluate({"extra": "sim"}) \
            and not requirement.marker.evaluate({"extra": ""})
        if in_sim and canonical(requirement.name) == canonical(top):
            return requirement.name
    return None


def canonical(name):
    """A distribution's or module's name as the two are compared (numpy, NumPy, py_thing, py-thing)."""
    from packaging.utils import canonicalize_name
    return canonicalize_name(name)
