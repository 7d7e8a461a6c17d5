"""`python -m simhost.formserver HOST_DIR`: the form server on its own."""
import argparse
import sys

from ..commands import serve


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m simhost.formserver",
                                     description="Serve a host page and save its form as the strategy reads it.")
    serve.add_arguments(parser)
    return serve.run(parser.parse_args(argv), parser, sys.stdout)


sys.exit(main())
