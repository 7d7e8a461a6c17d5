"""Clocks for the simulated table and for the engine's `time` lookups.

The virtual clock moves only when something sleeps or waits on it, so a
session of hundreds of spins with every pause the strategy makes runs in a
fraction of a second. It is compiled (simhost._table): the strategy sleeps on
it more than once a spin, and the table jumps its hand in place. The real
clock plays at the pace of a real table.
"""
import time as _time

from .compiled import VirtualClock  # noqa: F401  (now, time(), sleep(s), wait_until(moment))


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
