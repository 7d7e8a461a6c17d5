"""`orvanta sectors`: each sector's pockets, a picture of the wheel, how the strategy plays."""
import os

from ...base.locations import default_data_dir
from ...base.sectors import CENTRE, HOW_IT_PLAYS, SECTORS
from . import options

NAME = "sectors"
PICTURE = "sectors.png"


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="List the pockets of each of the six sectors, draw them on a picture "
                                   "of the wheel and explain how the strategy plays them.")
    p.add_argument("--out", metavar="PNG", help=f"where to write the picture (default: {PICTURE} in the "
                                                "data folder)")
    p.add_argument("--no-picture", action="store_true", help="only print the sectors and the explanation")
    options.data(p)
    return p


def run(args, parser, out):
    print("Sector  Centre  Pockets, in wheel order", file=out)
    for sid, row in SECTORS.items():
        print(f"{sid:>6}  {CENTRE[sid]:>6}  {', '.join(map(str, row))}", file=out)
    print(f"\n{HOW_IT_PLAYS}", file=out, end="")
    if not args.no_picture:
        from .. import wheelpicture
        path = args.out or os.path.join(args.data or default_data_dir(), PICTURE)
        print(f"\nPicture of the wheel with the sectors: {wheelpicture.write_png(path)}", file=out)
    return 0
