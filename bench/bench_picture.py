"""What the session's picture costs.

1. Drawing. The picture of a session of 100,000 and of 1,000,000 points (a
bet at every point, the table's books drawn beside the balance), drawn and
encoded as a PNG, against the baseline measured in the same run: the same
picture with every point handed to matplotlib as it is (the line not thinned
to the plot's pixel columns, the bets read point by point). Best of a few
runs each, with the share of pixels in which the two PNGs differ.

2. The whole command. `orvanta play --base-unit 0.001 --allow-endless
--max-spins 100000` with its picture and with `--no-graph`, as whole
processes (median of a few runs), against `python -c pass`: the difference
of the first two is what the picture adds to a long session, import of
matplotlib included.

Run from the repository root with the package installed:
    .venv/bin/python bench/bench_picture.py
"""
import io
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best  # noqa: E402

REPEAT = 3
PROCESS_REPEAT = 3
SPINS = 100_000


def series(points, seed=1):
    """A session's graph points with a bet of 0.13 at each, and the table's books a little off now and then."""
    rng = random.Random(seed)
    spins, balances, stakes = [], [], []
    balance = 100.0
    for x in range(points):
        spins.append(x)
        balances.append(balance)
        stakes.append(0.13)
        balance = round(balance - 0.13 + (0.36 if rng.random() < 11 / 37 else 0), 2)
    spins.append(points)
    balances.append(balance)
    stakes.append(0)
    books = [b + (0.5 if x % 5000 < 900 else 0) for x, b in zip(spins, balances)]
    return spins, balances, stakes, (spins, books)


def draw_png(picture, figure_type, points, whole):
    spins, balances, stakes, books = points
    saved = picture._for_columns, picture._bets_at_once
    if whole:   # the baseline: every point to matplotlib, the bets one by one
        picture._for_columns = lambda x, y, right, columns: (x, y)
        picture._bets_at_once = lambda *series: None
    try:
        fig = figure_type(figsize=picture.SIZE, dpi=picture.DPI)
        picture.draw(fig, picture.Frame(spins, balances, stakes, 100.0, 20.0, 99.0, "EUR",
                                        headline="Lost \u2014 the balance fell below the floor",
                                        settings="sectors [1]", table_series=books))
        data = io.BytesIO()
        fig.savefig(data, format="png")
        return data.getvalue()
    finally:
        picture._for_columns, picture._bets_at_once = saved


def differing_pixels(a, b):
    import numpy as np
    from PIL import Image
    pa, pb = (np.asarray(Image.open(io.BytesIO(p)).convert("RGB")).astype(int) for p in (a, b))
    return float((np.abs(pa - pb).max(axis=2) > 64).mean())


def drawing():
    from matplotlib.figure import Figure
    from simhost.records import picture
    print(f"The picture drawn and encoded, best of {REPEAT}")
    draw_png(picture, Figure, series(1000), False)     # fonts and caches warm
    for points in (100_000, 1_000_000):
        data = series(points)
        thin_png, thin = best(lambda: draw_png(picture, Figure, data, False), REPEAT)
        whole_png, whole = best(lambda: draw_png(picture, Figure, data, True), REPEAT)
        print(f"  {points:>9,} points: {thin:.3f} s, every point to matplotlib {whole:.3f} s "
              f"({whole / thin:.1f}x faster); pixels that differ by more than a quarter of the "
              f"scale: {differing_pixels(thin_png, whole_png):.3%}")


def median_seconds(argv):
    runs = []
    for _ in range(PROCESS_REPEAT):
        with tempfile.TemporaryDirectory() as data:
            start = time.perf_counter()
            subprocess.run([*argv, "--data", data] if argv[1:2] == ["play"] else argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            runs.append(time.perf_counter() - start)
    return statistics.median(runs)


def command():
    orvanta = os.path.join(os.path.dirname(sys.executable), "orvanta")
    play = [orvanta, "play", "--base-unit", "0.001", "--allow-endless", "--max-spins", str(SPINS), "--seed", "4"]
    print(f"`orvanta play --allow-endless --max-spins {SPINS}` as a whole process, median of {PROCESS_REPEAT}")
    bare = median_seconds([sys.executable, "-c", "pass"])
    drawn = median_seconds(play)
    plain = median_seconds([*play, "--no-graph"])
    print(f"  python -c pass {bare:.3f} s; with the picture {drawn:.3f} s ({drawn / bare:.0f}x), "
          f"--no-graph {plain:.3f} s ({plain / bare:.0f}x): the picture adds {drawn - plain:.3f} s")


if __name__ == "__main__":
    drawing()
    command()
