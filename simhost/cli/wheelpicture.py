"""A picture of the European wheel with the strategy's six sectors around it."""
import math

from matplotlib.figure import Figure
from matplotlib.patches import Circle, Wedge

from ..base import pngfile
from ..base.sectors import CENTRE, SECTORS
from ..base.wheel import WHEEL_ORDER, colour

POCKET = 360 / len(WHEEL_ORDER)
COLOURS = {1: "#1f77b4", 2: "#d62728", 3: "#2ca02c", 4: "#9467bd", 5: "#ff7f0e", 6: "#17becf"}
FACE = {"red": "#c62828", "black": "#212121", "green": "#2e7d32"}
# Sectors 1-3 never overlap, nor do 4-6: each group gets a ring of its own.
RINGS = {1: (1.08, 1.22), 2: (1.08, 1.22), 3: (1.08, 1.22),
         4: (1.26, 1.40), 5: (1.26, 1.40), 6: (1.26, 1.40)}


def angle(number):
    """Degrees (counter-clockwise from the right) of a pocket's middle; 0 at the top, clockwise order."""
    return 90 - WHEEL_ORDER.index(number) * POCKET


def draw(fig):
    fig.clear()
    ax = fig.add_axes((0.0, 0.0, 0.58, 0.92))
    ax.set_aspect("equal")
    ax.set_xlim(-1.55, 1.55)
    ax.set_ylim(-1.55, 1.55)
    ax.axis("off")
    for n in WHEEL_ORDER:
        a = angle(n)
        ax.add_patch(Wedge((0, 0), 1.0, a - POCKET / 2, a + POCKET / 2, width=0.32,
                           facecolor=FACE[colour(n)], edgecolor="white", linewidth=1))
        turn = (a - 90) % 360
        if 90 < turn < 270:          # the lower half: keep the numbers upright
            turn -= 180
        ax.text(*_at(0.84, a), str(n), ha="center", va="center", color="white", fontsize=9,
                fontweight="bold", rotation=turn, rotation_mode="anchor")
    ax.add_patch(Circle((0, 0), 0.68, facecolor="#8d6e63", edgecolor="white"))
    ax.add_patch(Circle((0, 0), 0.2, facecolor="#d7ccc8", edgecolor="white"))
    for sid, row in SECTORS.items():
        first, last = angle(row[0]) + POCKET / 2, angle(row[-1]) - POCKET / 2
        inner, outer = RINGS[sid]
        ax.add_patch(Wedge((0, 0), outer, last, first, width=outer - inner, facecolor=COLOURS[sid],
                           edgecolor="white", linewidth=1.5, alpha=0.9))
        mid = angle(CENTRE[sid])
        ax.text(*_at((inner + outer) / 2, mid), str(sid), ha="center", va="center", color="white",
                fontsize=11, fontweight="bold")
        # The centre pocket: where the strategy clicks for a bet on this sector.
        ax.plot(*_at(1.03, mid), marker="o", markersize=5, color=COLOURS[sid])
    fig.text(0.03, 0.96, "The six sectors of the European wheel", fontsize=14, fontweight="bold", va="top")
    lines = ["Sector  centre  pockets, in wheel order"]
    y = 0.8
    fig.text(0.58, 0.86, lines[0], fontsize=10, family="monospace", va="top", color="0.3")
    for sid, row in SECTORS.items():
        fig.text(0.58, y, f"{sid:^6}", fontsize=11, family="monospace", va="top", color=COLOURS[sid],
                 fontweight="bold")
        fig.text(0.635, y, f"{CENTRE[sid]:>3}", fontsize=10.5, family="monospace", va="top")
        fig.text(0.69, y, ", ".join(map(str, row)), fontsize=10.5, family="monospace", va="top")
        y -= 0.06
    notes = ("Inner ring: sectors 1, 2, 3 (no overlap).  Outer ring: sectors 4, 5, 6.",
             "A dot marks each sector's centre pocket. A bet covers the centre and six",
             "pockets either side (13); a hit is a result in the sector's eleven.")
    for k, note in enumerate(notes):
        fig.text(0.58, 0.38 - k * 0.045, note, fontsize=9.5, va="top", color="0.3")
    return fig


def write_png(path):
    """The picture at `path`, replacing an older one whole."""
    return pngfile.save(draw(Figure(figsize=(13, 7), dpi=100)), path)


def _at(radius, degrees):
    r = math.radians(degrees)
    return radius * math.cos(r), radius * math.sin(r)
