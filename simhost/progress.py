"""A progress bar on the terminal for long estimates, drawn by rich (the
whole line is redrawn, so a shorter label leaves nothing behind)."""
import sys
import time

from . import terminal

REDRAW = 0.1   # seconds between redraws; steps in between are only counted


class Progress:
    def __init__(self, total, label, stream=None, enabled=None):
        self.total = max(1, total)
        self.label = label
        stream = stream or sys.stderr
        self.enabled = stream.isatty() if enabled is None else enabled
        self.done = 0
        self._shown = 0.0
        self._bar = None
        if self.enabled:
            terminal.load()
            from rich.console import Console
            from rich.progress import BarColumn, MofNCompleteColumn, Progress as RichProgress, \
                TaskProgressColumn, TextColumn
            console = Console(file=stream, force_terminal=True, highlight=False)
            self._bar = RichProgress(TextColumn("{task.description}"), BarColumn(), TaskProgressColumn(),
                                     MofNCompleteColumn(), console=console, transient=False,
                                     auto_refresh=False)
            self._task = self._bar.add_task(label, total=self.total)
            self._bar.start()

    def relabel(self, label):
        """Name the step now under way, shown at once."""
        self.label = label
        if self._bar is not None:
            self._bar.update(self._task, description=label)
            self._bar.refresh()

    def step(self, n=1):
        self.done += n
        if self._bar is None:
            return
        now = time.monotonic()
        if now - self._shown > REDRAW or self.done >= self.total:
            self._shown = now
            self._bar.update(self._task, completed=min(self.done, self.total), description=self.label)
            self._bar.refresh()

    def close(self):
        if self._bar is not None:
            self._bar.update(self._task, completed=min(self.done, self.total), description=self.label)
            self._bar.stop()
            self._bar = None
