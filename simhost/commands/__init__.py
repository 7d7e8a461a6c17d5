"""The command line's commands, one module each.

Each module has NAME, `add_parser(subparsers)` registering its options and
`run(args, parser, out)` returning the exit code.
"""
from . import best_unit, demo, history, install, odds, play, replay, sample_host, sectors, serve
from . import tune

COMMANDS = {m.NAME: m for m in (play, replay, sectors, demo, odds, best_unit, install, sample_host, serve, history, tune)}
