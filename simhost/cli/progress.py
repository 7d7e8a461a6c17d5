"""A progress bar on the terminal for long estimates, drawn by rich (the
whole line is redrawn, so a shorter label leaves nothing behind).

The bar shows only once the work has lasted `after` seconds, and is redrawn
at most every REDRAW seconds: work that ends at once draws nothing, and the
bar never costs the work a noticeable share of its time."""
import sys
import time

from ..base import terminal

REDRAW = 0.1   # seconds between redraws; steps in between are only counted


class Progress:
    def __init__(self, total, label, stream=None, enabled=None, after=REDRAW, clock=time.monotonic):
        self.total = max(1, total)
        self.label = label
        self.stream = stream or sys.stderr
        self.enabled = self.stream.isatty() if enabled is None else enabled
        self.done = 0
        self._clock = clock
        self._started = clock()
        self._after = after
        self._shown = 0.0
        self._bar = None
        self.shown = False      # drawn at least once
        if self.enabled and after <= 0:
            self._start()

    def _start(self):
        terminal.load()
        from rich.console import Console
        from rich.progress import BarColumn, MofNCompleteColumn, Progress as RichProgress, \
            TaskProgressColumn, TextColumn
        console = Console(file=self.stream, force_terminal=True, highlight=False)
        self._bar = RichProgress(TextColumn("{task.description}"), BarColumn(), TaskProgressColumn(),
                                 MofNCompleteColumn(), console=console, transient=False, auto_refresh=False)
        self._task = self._bar.add_task(self.label, total=self.total, completed=min(self.done, self.total))
        self._bar.start()
        self.shown = True

    def _draw(self, now=None):
        """Redraw if one is due (or the work is done); start the bar once it has lasted."""
        if not self.enabled:
            return
        now = self._clock() if now is None else now
        if self._bar is None:
            if now - self._started < self._after:
                return
            self._start()
        elif now - self._shown <= REDRAW and self.done < self.total:
            return
        self._shown = now
        self._bar.update(self._task, completed=min(self.done, self.total), description=self.label)
        self._bar.refresh()

    def relabel(self, label):
        """Name the step now under way."""
        self.label = label
        self._draw()

    def step(self, n=1):
        self.done += n
        self._draw()

    def close(self):
        if self._bar is not None:
            self._bar.update(self._task, completed=min(self.done, self.total), description=self.label)
            self._bar.stop()
            self._bar = None
