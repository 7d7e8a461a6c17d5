"""The statistics window behind `Live_Graph.LiveGraph`.

The strategy hands the window its balance series point by point; the window
shows balance over spins with the goal line, the loss floor and the bets,
live on screen when asked and a display is there. At `run()` the window
hands itself to the session's collector; the session's picture is drawn from
its points afterwards (`frame()`, drawn by the picture module); a session
that breaks off before run() still has the window it opened. The strategy only tells the window its
initial balance, so the goal and the loss limit come from the command line
through `GraphOptions`. matplotlib is imported only when something is drawn.
"""
import os
import sys
import time
import types
from dataclasses import dataclass


@dataclass(frozen=True)
class GraphOptions:
    goal: float = None
    max_loss: float = None
    currency: str = ""
    show: bool = False           # a live window, when a display is there
    block: bool = True           # run() waits for the window to be closed
    on_run: object = None        # called with the window at run(): the session's collector
    on_open: object = None       # called with the window when the strategy opens it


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


def window_problem():
    """Why no statistics window can open on this machine, or None."""
    if not display_available():
        return "--live-stats: no window can open here (no display: DISPLAY and WAYLAND_DISPLAY are not set)"
    return None


class LiveGraph:
    options = GraphOptions()

    def __init__(self, title, label, icon, initial_balance):
        self.title, self.label, self.icon = title, label, icon
        self.initial_balance = initial_balance
        self.spins, self.balances, self.stakes = [], [], []
        self._screen = None
        self._last_draw = 0.0
        if self.options.on_open is not None:
            self.options.on_open(self)
        if self.options.show and display_available():
            self._open_screen()

    def update_graph(self, label, spins, balances, stake):
        self.label = label
        # The strategy hands over its own growing lists: keep them, not a copy
        # per spin (a long session would copy its whole history every spin).
        self.spins, self.balances = spins, balances
        # The stake belongs to the newest point; older points keep theirs.
        stakes, n = self.stakes, len(spins)
        if len(stakes) == n - 1:     # one point more than last time, as on every spin
            stakes.append(stake)
            return
        del stakes[n:]
        stakes += [0] * (n - len(stakes))
        if stakes:
            stakes[-1] = stake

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

    # --- drawing -------------------------------------------------------------
    def frame(self):
        """The window's points as a picture.Frame; the session's picture adds the outcome."""
        from ..records import picture
        o = self.options
        return picture.Frame(list(self.spins), list(self.balances), list(self.stakes), self.initial_balance,
                             o.goal, o.max_loss, o.currency, title=f"{self.title}: {self.label}")

    def draw(self, fig):
        from ..records import picture
        return picture.draw(fig, self.frame())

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


def make_module(options):
    """A `Live_Graph` module object whose windows use these options."""
    module = types.ModuleType("Live_Graph", "Simulated statistics window")
    module.LiveGraph = type("LiveGraph", (LiveGraph,), {"options": options, "__module__": "Live_Graph"})
    module.options = options
    return module
