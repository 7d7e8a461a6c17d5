"""`python -m simhost.formserver HOST_DIR`: the form server on its own."""
import argparse
import sys

from . import command


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m simhost.formserver",
                                     description="Serve a host page and save its form as the strategy reads it.")
    command.add_arguments(parser)
    return command.run(parser.parse_args(argv), parser, sys.stdout)


sys.exit(main())
