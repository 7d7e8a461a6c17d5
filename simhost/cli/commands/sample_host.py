"""`orvanta sample-host DIR`: the sample host page written into a folder."""
import os

from ...host import install as installer
from .common import fail

NAME = "sample-host"


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Write the sample host page (index.html, scripts.js, style.css) into DIR.")
    p.add_argument("dir", metavar="DIR")
    p.add_argument("--force", action="store_true", help="overwrite files that are there")
    return p


def run(args, parser, out):
    try:
        written = installer.sample_host(args.dir, force=args.force)
    except installer.InstallError as exc:
        return fail(str(exc))
    print(f"Sample host written to {os.path.abspath(args.dir)}:", file=out)
    for path in written:
        print(f"  {path}", file=out)
    return 0
