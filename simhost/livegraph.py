"""The statistics window behind `Live_Graph.LiveGraph`.

The strategy hands the window its balance series point by point; the window
shows balance over spins with the goal line, the loss floor and the bets,
live on screen when asked and a display is there. At `run()` the window
hands itself to the session's collector; the session's picture is drawn from
it afterwards (`save_picture`). The strategy only tells the window its
initial balance, so the goal and the loss limit come from the command line
through `GraphOptions`. matplotlib is imported only when something is drawn.
"""
import os
import sys
import time
import types
from dataclasses import dataclass


@dataclass
class GraphOptions:
    goal: float = None
    max_loss: float = None
    currency: str = ""
    show: bool = False           # a live window, when a display is there
    block: bool = True           # run() waits for the window to be closed
    on_run: object = None        # called with the window at run(): the session's collector


def _matplotlib():
    import matplotlib
    # No display in tests and CI: draw off-screen unless a window was asked for.
    if "matplotlib.pyplot" not in sys.modules:
        matplotlib.use("Agg")
    return matplotlib


def display_available():
    if sys.platform in ("win32", "darwin"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


class LiveGraph:
    options = GraphOptions()

    def __init__(self, title, label, icon, initial_balance):
        self.title, self.label, self.icon = title, label, icon
        self.initial_balance = initial_balance
        self.spins, self.balances, self.stakes = [], [], []
        self._screen = None
        self._last_draw = 0.0
        if self.options.show and display_available():
            self._open_screen()

    def update_graph(self, label, spins, balances, stake):
        self.label = label
        # The strategy hands over its own growing lists: keep them, not a copy
        # per spin (a long session would copy its whole history every spin).
        self.spins, self.balances = spins, balances
        # The stake belongs to the newest point; older points keep theirs.
        del self.stakes[len(self.spins):]
        self.stakes += [0] * (len(self.spins) - len(self.stakes))
        if self.stakes:
            self.stakes[-1] = stake

    def keep_alive(self):
        if self._screen is not None and time.monotonic() - self._last_draw > 0.2:
            self._redraw_screen()

    def run(self):
        if self.options.on_run is not None:
            self.options.on_run(self)
        if self._screen is not None:
            self._redraw_screen()
            if self.options.block:
                print("Close the statistics window to finish the session.", file=sys.stderr, flush=True)
                self._screen[0].show(block=True)

    def save_picture(self, path, subtitle=None, table_series=None):
        """Write the window's picture as a PNG at `path`; returns the path."""
        _matplotlib()
        from matplotlib.figure import Figure
        path = os.fspath(path)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        fig = Figure(figsize=(11, 6.2), dpi=100)
        self.draw(fig, subtitle, table_series)
        fig.savefig(path)
        return path

    # --- drawing -------------------------------------------------------------
    def draw(self, fig, subtitle=None, table_series=None):
        """Draw on `fig`; `table_series` is the table's own (spins, balances)."""
        from matplotlib.ticker import MaxNLocator
        o = self.options
        fig.clear()
        top, bottom = fig.subplots(2, 1, sharex=True, height_ratios=(3, 1))
        fig.subplots_adjust(left=0.08, right=0.97, top=0.9, bottom=0.09, hspace=0.08)
        fig.suptitle(f"{self.title}: {self.label}", fontsize=13, fontweight="bold")
        if subtitle:
            top.set_title(subtitle, fontsize=9.5, color="0.3")
        x, y, stakes = self.spins, self.balances, self.stakes
        start = _num(self.initial_balance)
        if start is not None:
            top.axhline(start, color="0.55", linestyle=":", linewidth=1,
                        label=f"initial balance {start:,.2f}")
            if _num(o.goal) is not None:
                line = start + _num(o.goal)
                top.axhline(line, color="tab:green", linestyle="--", linewidth=1.4,
                            label=f"goal line {line:,.2f}")
            if _num(o.max_loss) is not None:
                floor = start - _num(o.max_loss)
                top.axhline(floor, color="tab:red", linestyle="--", linewidth=1.4,
                            label=f"loss floor {floor:,.2f}")
        if table_series is not None:
            tx, ty = table_series
            books = dict(zip(tx, ty))
            if tx and any(books.get(a) is not None and abs(books[a] - _num(b)) > 0.005
                          for a, b in zip(x, y)):
                top.plot(tx, ty, color="tab:purple", linewidth=1, alpha=0.6,
                         label="table's settled balance", zorder=2)
        if x:
            top.plot(x, y, color="tab:blue", linewidth=1.6, label="strategy's balance", zorder=3)
            bets = [i for i, s in enumerate(stakes) if _pos(s)]
            # A bet's outcome shows in the next point; the newest bet may still be open.
            won = [i for i in bets if i + 1 < len(y) and y[i + 1] > y[i]]
            lost = [i for i in bets if i + 1 < len(y) and y[i + 1] <= y[i]]
            pending = [i for i in bets if i + 1 >= len(y)]
            big = 34 if len(bets) < 120 else 16    # dense sessions: smaller marks
            if won:
                top.scatter([x[i] for i in won], [y[i] for i in won], marker="^", s=big,
                            color="tab:green", zorder=4, label="bet, won")
            if lost:
                top.scatter([x[i] for i in lost], [y[i] for i in lost], marker="v", s=big * 0.8,
                            color="tab:red", zorder=4, label="bet, lost")
            if pending:
                top.scatter([x[i] for i in pending], [y[i] for i in pending], marker="o", s=30,
                            color="tab:orange", zorder=4, label="bet, open")
            bx = [x[i] for i, s in enumerate(stakes) if _pos(s)]
            bs = [_num(s) for s in stakes if _pos(s)]
            bottom.bar(bx, bs, width=0.8, color="tab:orange")
            top.annotate(f"{_num(y[-1]):,.2f}", (x[-1], y[-1]), textcoords="offset points",
                         xytext=(6, 6), fontsize=9, color="tab:blue")
        unit = f" ({o.currency})" if o.currency else ""
        top.set_ylabel(f"Balance{unit}")
        top.grid(True, alpha=0.3)
        top.legend(loc="best", fontsize=8, framealpha=0.85)
        bottom.set_ylabel(f"Stake{unit}")
        bottom.set_xlabel("Spin")
        bottom.grid(True, alpha=0.3)
        bottom.set_ylim(bottom=0)
        bottom.xaxis.set_major_locator(MaxNLocator(integer=True))
        return fig

    def _open_screen(self):
        try:
            matplotlib = _matplotlib()
            import matplotlib.pyplot as plt
            if matplotlib.get_backend().lower() == "agg":
                plt.switch_backend("TkAgg")
            plt.ion()
            fig = plt.figure(figsize=(11, 6.2))
            fig.canvas.manager.set_window_title(self.title)
            self._screen = (plt, fig)
        except Exception as exc:  # no GUI toolkit: keep to the picture
            print(f"(no live window: {exc})", file=sys.stderr)
            self._screen = None

    def _redraw_screen(self):
        plt, fig = self._screen
        self.draw(fig)
        fig.canvas.draw_idle()
        plt.pause(0.001)
        self._last_draw = time.monotonic()


def _num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def _pos(v):
    n = _num(v)
    return n is not None and n > 0


def make_module(options):
    """A `Live_Graph` module object whose windows use these options."""
    module = types.ModuleType("Live_Graph", "Simulated statistics window")
    module.LiveGraph = type("LiveGraph", (LiveGraph,), {"options": options, "__module__": "Live_Graph"})
    module.options = options
    return module
