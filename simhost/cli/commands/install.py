"""`orvanta install HOST_DIR`: the strategy copied into a host folder and its page patched."""
import os
import sys

from ...session import argtypes
from ...host import install as installer
from .common import fail

NAME = "install"


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Copy both built modules into HOST_DIR and patch its index.html "
                                   "and scripts.js by importing the installer there.")
    p.add_argument("host_dir", metavar="HOST_DIR", type=argtypes.existing_dir)
    return p


def run(args, parser, out):
    try:
        report = installer.install(args.host_dir, say=lambda line: print(line, file=sys.stderr, flush=True))
    except installer.InstallError as exc:
        return fail(str(exc))
    print(f"Installing Orvanta into {os.path.abspath(args.host_dir)}", file=out)
    for line in report:
        print(f"  {line}", file=out)
    return 0
