"""`orvanta serve HOST_DIR`: the host page served and its form saved as the strategy reads it."""
from ...formserver.command import DESCRIPTION, add_arguments, run  # noqa: F401  (the command's run)

NAME = "serve"


def add_parser(sub):
    p = sub.add_parser(NAME, description=DESCRIPTION)
    add_arguments(p)
    return p
