"""Clocks for the simulated table and for the engine's `time` lookups.

The virtual clock moves only when something sleeps or waits on it, so a
session of hundreds of spins with every pause the strategy makes runs in a
fraction of a second. The real clock plays at the pace of a real table.
"""
import time as _time


class VirtualClock:
    """Stands in for the `time` module: `time()` and `sleep(s)` only."""

    def __init__(self, start=None):
        # Start at the real wall time so durations and stamps look natural.
        self.now = float(_time.time() if start is None else start)

    def time(self):
        return self.now

    def sleep(self, seconds):
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds

    def wait_until(self, moment):
        # Exact assignment, so a table phase that starts at `moment` is seen
        # as started (no float drift from now + (moment - now)).
        if moment > self.now:
            self.now = moment


class RealClock:
    """The wall clock; waits really sleep."""

    @property
    def now(self):
        return _time.time()

    def time(self):
        return _time.time()

    def sleep(self, seconds):
        _time.sleep(seconds)

    def wait_until(self, moment):
        while True:
            left = moment - _time.time()
            if left <= 0:
                return
            _time.sleep(min(left, 0.5))

