"""The command line's commands, one module each.

Each module has NAME, `add_parser(subparsers)` registering its options and
`run(args, parser, out)` returning the exit code. A module is imported only
when its command is run: neither a command nor the list of them waits for
the imports of all the others, so each command's one-line help lives here.
"""
import importlib

# Command name -> (module, one-line help), in the order the help lists them.
COMMANDS = {
    "play": ("play", "play one session at the simulated table"),
    "replay": ("replay", "play a recorded session again and compare"),
    "sectors": ("sectors", "the sectors' pockets, a picture of the wheel, how the strategy plays"),
    "demo": ("demo", "play a demo session and print its summary"),
    "odds": ("odds", "chance of reaching the goal for given settings"),
    "best-unit": ("best_unit", "the table's base unit with the best chance"),
    "install": ("install", "install the strategy into a host folder"),
    "sample-host": ("sample_host", "write the sample host page into a folder"),
    "serve": ("serve", "serve a host page and save its form as the strategy reads it"),
    "history": ("history", "the recorded sessions"),
    "tune": ("tune", "the best settings for your money at a table"),
}
MODULES = {name: module for name, (module, _) in COMMANDS.items()}
HELP = {name: text for name, (_, text) in COMMANDS.items()}


def load(name):
    """The module of the command `name`."""
    return importlib.import_module(f"{__name__}.{MODULES[name]}")
