"""The command line's commands, one module each.

Each module has NAME, `add_parser(subparsers)` registering its options and
`run(args, parser, out)` returning the exit code. A module is imported only
when its command is asked for (or when the whole list is shown): a command
must not wait for the imports of all the others.
"""
import importlib

# Command name -> module, in the order the help lists them.
MODULES = {"play": "play", "replay": "replay", "sectors": "sectors", "demo": "demo", "odds": "odds",
           "best-unit": "best_unit", "install": "install", "sample-host": "sample_host", "serve": "serve",
           "history": "history"}


def load(name):
    """The module of the command `name`."""
    return importlib.import_module(f"{__name__}.{MODULES[name]}")
