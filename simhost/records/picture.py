"""The picture of a session: balance over spins with its limits, the bets and
their stakes, the outcome with its reason and the settings in the title area.

It has to read at any length. Up to a few hundred bets every bet is a marker
at the balance after its spin and a bar of its stake; beyond that wins and
losses are counted per bin of spins, and the stakes are drawn per bin as the
largest and the average. A session without a bet says so in the middle of
the picture instead of drawing empty axes.

A long balance line is thinned before matplotlib sees it to what the plot's
pixel columns can show (see `_for_columns`): a million points then draw in
the time of a few thousand, and the picture looks the same.
"""
import textwrap
from dataclasses import dataclass

from ..base import pngfile
from ..exact import _blas

np = _blas.numpy()      # before matplotlib imports it: BLAS held to one thread, a picture needs none
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

MANY_BETS = 300       # beyond this, bets are counted per bin instead of marked one by one
BINS = 80
SIZE = (12, 7.2)
DPI = 100
# Points kept per pixel column of a thinned line: its first, lowest, highest
# and last. Columns are a fraction of a pixel wide, so that antialiasing
# spreads each exactly as it spreads the whole line.
COLUMNS_PER_PIXEL = 4


@dataclass
class Frame:
    """What one picture shows."""
    spins: list                  # x of every point of the balance graph
    balances: list               # the strategy's balance at each point
    stakes: list                 # the stake of the bet placed at each point, 0 while watching
    initial_balance: float
    goal: float = None
    max_loss: float = None
    currency: str = ""
    title: str = "Orvanta"       # first line of the title area
    headline: str = ""           # the outcome and its reason
    settings: str = ""           # the settings, one line
    table_series: tuple = None   # (spins, balances) of the table's own books
    booked_bets: int = None      # bets the strategy booked (None: as many as it staked)


@dataclass
class Bets:
    """The bets of a series, each at the spin it was settled on."""
    x: np.ndarray
    stake: np.ndarray
    won: np.ndarray       # the balance after the spin is above the one before the bet
    after: np.ndarray     # the balance after the spin
    open_x: list          # a bet whose spin was never read


def bets_of(spins, balances, stakes):
    """A bet placed at point i is settled in the next point: its spin is x[i] + 1."""
    fast = _bets_at_once(spins, balances, stakes)
    if fast is not None:
        return fast
    x, s, won, after, open_x = [], [], [], [], []
    for i, stake in enumerate(_nums(stakes)):
        if not stake or stake <= 0:
            continue
        if i + 1 < len(balances):
            x.append(spins[i] + 1)
            s.append(stake)
            after.append(balances[i + 1])
            won.append(balances[i + 1] > balances[i])
        else:
            open_x.append((spins[i] + 1, balances[i]))
    return Bets(np.asarray(x, float), np.asarray(s, float), np.asarray(won, bool),
                np.asarray(after, float), open_x)


def _bets_at_once(spins, balances, stakes):
    """`bets_of` for three series of numbers of one length, in whole arrays; None for any other."""
    n = len(stakes)
    if not (len(spins) == len(balances) == n) or n == 0:
        return None
    x, y, s = _floats(spins), _floats(balances), _floats(stakes)
    if x is None or y is None or s is None:
        return None
    placed = ~(s <= 0)                   # as `not stake or stake <= 0` skips: a NaN stake is a bet
    settled = np.flatnonzero(placed[:-1])
    open_x = [(float(x[-1]) + 1, float(y[-1]))] if placed[-1] else []
    return Bets(x[settled] + 1, s[settled], y[settled + 1] > y[settled], y[settled + 1], open_x)


def draw(fig, frame):
    fig.clear()
    # Whole arrays where every point is a number; lists (None where one is not) otherwise.
    x, y = _floats(frame.spins), _floats(frame.balances)
    if x is None or y is None:
        x, y = _nums(frame.spins), _nums(frame.balances)
    bets = bets_of(x, y, frame.stakes)
    n = len(bets.x) + len(bets.open_x)
    if n == 0:
        axes = [fig.subplots(1, 1)]
    elif n <= MANY_BETS:
        axes = fig.subplots(2, 1, sharex=True, height_ratios=(3, 1))
    else:
        axes = fig.subplots(3, 1, sharex=True, height_ratios=(3, 1, 1))
    fig.subplots_adjust(left=0.08, right=0.80, top=_title(fig, frame) - 0.035, bottom=0.08, hspace=0.1)
    top = axes[0]
    _balance(top, frame, x, y)
    if n == 0:
        _no_bets(top, frame, x)
    elif n <= MANY_BETS:
        _each_bet(top, axes[1], frame, bets)
    else:
        _binned(top, axes[1], axes[2], frame, bets, x)
    axes[-1].set_xlabel("Spin")
    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
        ax.xaxis.set_major_formatter(lambda v, _: f"{v:,.0f}")
    if len(x) == 0 or x[-1] == 0:
        top.set_xticks([0])  # no spin was played: no spin 1 to mark
    # A fixed place outside the axes: "best" costs seconds on a long series, and hides nothing here.
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8.5, framealpha=0.9,
               borderaxespad=0)
    return fig


def write_png(path, frame):
    """Draw into `path`; a picture being replaced is never seen half written."""
    fig = Figure(figsize=SIZE, dpi=DPI)
    draw(fig, frame)
    return pngfile.save(fig, path)


def write_new_png(folder, name, frame):
    """Draw into a new file in `folder` named `name(n)` for the first free n; returns its path."""
    fig = Figure(figsize=SIZE, dpi=DPI)
    draw(fig, frame)
    return pngfile.save_new(fig, folder, name)


# --- the parts -----------------------------------------------------------------
def _title(fig, frame):
    """The title, the outcome, its reason (wrapped) and the settings; returns where they end."""
    fig.text(0.01, 0.985, frame.title, fontsize=13, fontweight="bold", va="top")
    y = 0.945
    name, _, why = (frame.headline or "").partition(" \u2014 ")
    if name:
        colour = {"Won": "tab:green", "Lost": "tab:red"}.get(name, "tab:orange")
        fig.text(0.01, y, name, fontsize=12, fontweight="bold", color=colour, va="top")
        y -= 0.037
    if why:
        lines = textwrap.wrap(why, 140)
        fig.text(0.01, y, "\n".join(lines), fontsize=10.5, va="top")
        y -= 0.034 * len(lines)
    if frame.settings:
        fig.text(0.01, y, frame.settings, fontsize=9.5, color="0.3", va="top")
        y -= 0.03
    return y


def _balance(ax, frame, x, y):
    unit = f" ({frame.currency})" if frame.currency else ""
    start = _num(frame.initial_balance)
    levels = []
    if start is not None:
        ax.axhline(start, color="0.55", linestyle=":", linewidth=1, label=f"start {start:,.2f}")
        levels.append(start)
        if _num(frame.goal) is not None:
            line = start + _num(frame.goal)
            ax.axhline(line, color="tab:green", linestyle="--", linewidth=1.4, label=f"goal line {line:,.2f}")
            levels.append(line)
        if _num(frame.max_loss) is not None:
            floor = start - _num(frame.max_loss)
            ax.axhline(floor, color="tab:red", linestyle="--", linewidth=1.4, label=f"loss floor {floor:,.2f}")
            levels.append(floor)
    right = max(x[-1] if len(x) else 0, 1) * 1.02 + 0.5
    columns = _columns(ax, right)
    if frame.table_series is not None:
        tx, ty = frame.table_series
        tx_all, ty_all = _floats(tx), _floats(ty)
        if tx_all is not None and ty_all is not None:
            tx, ty = tx_all, ty_all       # converted once for all that follows
        if _books_differ(tx, ty, x, y):
            ax.plot(*_for_columns(tx, ty, right, columns), color="tab:purple", linewidth=1, alpha=0.7,
                    label="table's balance", drawstyle="steps-post", zorder=2)
            # The table's books are drawn only where they differ: keep all of them in view.
            levels += [v for v in ty if v is not None] if ty_all is None else _ends(ty_all)
    if len(x):
        ax.plot(*_for_columns(x, y, right, columns), color="tab:blue", linewidth=1.4 if len(x) < 2000 else 0.8,
                label="strategy's balance", drawstyle="steps-post", zorder=3)
        ax.annotate(f"{y[-1]:,.2f}", (x[-1], y[-1]), textcoords="offset points", xytext=(-4, 6),
                    ha="right" if x[-1] > 0 else "left", fontsize=9, color="tab:blue",
                    bbox=dict(boxstyle="square,pad=0.1", fc="white", ec="none", alpha=0.8))
        levels += _ends(y)
    if levels:
        low, high = min(levels), max(levels)
        pad = (high - low) * 0.08 or max(abs(high) * 0.02, 1.0)
        ax.set_ylim(low - pad, high + pad)
    ax.set_xlim(0, right)
    ax.set_ylabel(f"Balance{unit}")


def _no_bets(ax, frame, x):
    spins = int(x[-1]) if len(x) else 0
    booked = frame.booked_bets or 0
    if booked:
        # Every stake rounded to 0.00: the strategy booked its bets, the table got no chips.
        text = "No chips were laid"
        detail = (f"bets of 0.00 were booked on {booked:,} of {spins:,} spin{'' if spins == 1 else 's'}: "
                  "every stake rounds to 0.00")
    else:
        text = "No bets were placed"
        detail = f"{spins:,} spin{'' if spins == 1 else 's'} watched" if spins else "no spin was played"
    ax.text(0.5, 0.62, text, transform=ax.transAxes, ha="center", va="center", fontsize=22,
            color="0.35", fontweight="bold")
    ax.text(0.5, 0.5, detail, transform=ax.transAxes, ha="center", va="center", fontsize=12, color="0.35")


def _each_bet(top, bottom, frame, bets):
    unit = f" ({frame.currency})" if frame.currency else ""
    size = 36 if len(bets.x) < 60 else 16
    for mask, marker, colour, label in ((bets.won, "^", "tab:green", "bet won"),
                                        (~bets.won, "v", "tab:red", "bet lost")):
        if mask.any():
            top.scatter(bets.x[mask], bets.after[mask], marker=marker, s=size, color=colour,
                        zorder=4, label=f"{label} ({int(mask.sum())})", linewidths=0)
    if bets.open_x:
        ox, oy = zip(*bets.open_x)
        top.scatter(ox, oy, marker="o", s=30, color="tab:orange", zorder=4, label="bet open")
    width = 0.8 if len(bets.x) < 150 else 1.0
    bottom.bar(bets.x, bets.stake, width=width, color="tab:orange", linewidth=0)
    bottom.set_ylabel(f"Stake{unit}")
    bottom.set_ylim(bottom=0)


def _binned(top, counts, stakes, frame, bets, x):
    unit = f" ({frame.currency})" if frame.currency else ""
    last = max(x[-1], bets.x.max() if len(bets.x) else 0)
    width = _round_width((last + 1) / BINS)
    edges = np.arange(0, last + width + 1, width)
    centres = edges[:-1] + width / 2
    won, _ = np.histogram(bets.x[bets.won], bins=edges)
    lost, _ = np.histogram(bets.x[~bets.won], bins=edges)
    top.plot([], [], color="none", label=f"{len(bets.x):,} bets:\n{int(bets.won.sum()):,} won, "
                                         f"{int((~bets.won).sum()):,} lost")
    counts.bar(centres, won, width=width * 0.9, color="tab:green", label="won")
    counts.bar(centres, -lost, width=width * 0.9, color="tab:red", label="lost")
    counts.axhline(0, color="0.4", linewidth=0.8)
    counts.set_ylabel(f"Bets per\n{width:,} spins")
    peak = max(int(won.max(initial=0)), int(lost.max(initial=0)), 1)
    counts.set_ylim(-peak * 1.15, peak * 1.15)
    counts.yaxis.set_major_formatter(lambda v, _: f"{abs(v):g}")
    counts.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, borderaxespad=0)
    which = np.clip(np.digitize(bets.x, edges) - 1, 0, len(centres) - 1)
    most = np.zeros(len(centres))
    total = np.zeros(len(centres))
    np.maximum.at(most, which, bets.stake)
    np.add.at(total, which, bets.stake)
    number = np.bincount(which, minlength=len(centres))
    mean = np.divide(total, number, out=np.zeros_like(total), where=number > 0)
    stakes.fill_between(edges, np.append(most, most[-1]), step="post", color="tab:orange",
                        alpha=0.35, label="largest stake", linewidth=0)
    stakes.step(edges, np.append(mean, mean[-1]), where="post", color="tab:brown", linewidth=1.2,
                label="average stake")
    stakes.set_ylabel(f"Stake{unit}")
    stakes.set_ylim(bottom=0)
    stakes.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, borderaxespad=0)


def _columns(ax, right):
    """How many columns a line drawn across `ax` (x from 0 to `right`) is thinned to."""
    box = ax.get_position()
    pixels = box.width * ax.figure.get_figwidth() * ax.figure.dpi
    return max(int(pixels * COLUMNS_PER_PIXEL), 1) if right > 0 else 1


def _for_columns(x, y, right, columns):
    """The points of the step line (x, y) that a plot from x = 0 to `right`,
    `columns` wide, can show: in every column its first, lowest, highest and
    last point, in their order.

    Drawn as steps, these cover in each column the same values from lowest
    to highest as the whole line, enter it at the same point and leave it to
    the next at the same x, so nothing moves by more than a column. A line
    short enough, with a point that is no number, or whose x ever goes back
    is drawn as it is."""
    if len(x) <= 4 * columns or len(x) != len(y):
        return x, y
    xs, ys = _floats(x), _floats(y)
    if xs is None or ys is None or not (np.isfinite(xs).all() and np.isfinite(ys).all()):
        return x, y
    if (np.diff(xs) < 0).any():
        return x, y
    column = np.clip(np.floor(xs * (columns / right)), -1, columns).astype(np.intp)
    starts = np.flatnonzero(np.diff(column, prepend=column[0] - 1))
    ends = np.append(starts[1:], len(xs)) - 1
    group = np.cumsum(np.diff(column, prepend=column[0]) != 0)
    index = np.arange(len(xs))
    lowest = np.minimum.reduceat(np.where(ys == np.minimum.reduceat(ys, starts)[group], index, len(xs)), starts)
    highest = np.minimum.reduceat(np.where(ys == np.maximum.reduceat(ys, starts)[group], index, len(xs)), starts)
    keep = np.unique(np.concatenate((starts, lowest, highest, ends)))
    return xs[keep], ys[keep]


def _round_width(w):
    """The smallest of 1, 2, 5, 10, 20, 50 ... spins that is at least `w`."""
    scale = 1
    while True:
        for step in (1, 2, 5):
            if step * scale >= w:
                return step * scale
        scale *= 10


def _books_differ(tx, ty, x, y):
    """Whether the table's books (tx, ty) differ from the balance (x, y) by more
    than half a cent at a spin both have."""
    n = len(tx)
    spins, books, xs, ys = _floats(tx), _floats(ty), _floats(x), _floats(y)
    if (len(ty) == n and spins is not None and np.array_equal(spins, np.arange(n))
            and books is not None and xs is not None and ys is not None and len(xs) == len(ys)):
        # The books' spins are 0 to n - 1: a point is at one when it is a whole number in range.
        at = (xs == np.floor(xs)) & (xs >= 0) & (xs < n)
        return bool(np.any(np.abs(books[xs[at].astype(np.intp)] - ys[at]) > 0.005))
    books = dict(zip(tx, ty))
    return any(books.get(a) is not None and abs(books[a] - b) > 0.005 for a, b in zip(x, y))


def _floats(values):
    """`values` as one array of floats, each as float() reads it; None where
    one is no number (or `values` no flat sequence)."""
    if not isinstance(values, (list, tuple, range, np.ndarray)):
        return None
    try:
        a = np.asarray(values, dtype=float)
    except (TypeError, ValueError, OverflowError):
        return None
    if a.ndim != 1:
        return None
    gaps = np.flatnonzero(np.isnan(a))
    if len(gaps) and any(values[i] is None for i in gaps):   # numpy reads None as NaN, float() refuses it
        return None
    return a


def _ends(values):
    """[lowest, highest] of a non-empty series."""
    if isinstance(values, np.ndarray) and not np.isnan(values).all():
        return [float(np.nanmin(values)), float(np.nanmax(values))]   # a NaN is no level to show
    return [min(values), max(values)]


def _nums(values):
    """`values` as floats (None where one is no number); a list of numbers in one go."""
    try:
        return list(map(float, values))
    except (TypeError, ValueError):
        return [_num(v) for v in values]


def _num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None
