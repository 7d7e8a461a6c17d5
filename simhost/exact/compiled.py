"""The compiled chains (simhost._chains), when they are built.

An installed simulated host always has them (`make test` and `make demo`
run the installed package); bare sources never built do not. Without them
every chain takes the NumPy/SciPy path, which gives the same figures more
slowly.

Every solve says how it ended (`status`): "solved", "out of work" (its bound
on the work ran out first), "not converging" (the iteration stalled above
its bound) or "invalid input"; `bound` is how far any probability of the
result may be from the exact one.
"""
import collections
import os
import re

try:
    from .. import _chains
except ImportError:        # pragma: no cover - a checkout that was never built
    _chains = None

available = _chains is not None
SOLVED, OUT_OF_WORK, NOT_CONVERGING, INVALID_INPUT = \
    ("solved", "out of work", "not converging", "invalid input") if _chains is None else _chains.STATUSES


# (os.path rather than pathlib, typing's NamedTuple as collections': the
# commands that print odds start at once.)
SOURCES_PROGRESSION = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))),
                                   "common", "offline_progression.inc")


def progression_in(path):
    """The offline model's progression from the data file both modules are
    compiled with (for a checkout that was never built)."""
    return tuple(int(m) for m in re.findall(r"\d+", re.sub(r"//[^\n]*", "", _read(path))))


def _read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# The offline model's progression, from the one copy the strategy module is
# built with.
OFFLINE_PROGRESSION = progression_in(SOURCES_PROGRESSION) if _chains is None else _chains.OFFLINE_PROGRESSION


# solved: False when the lattice is above max_states (status "solved").
OfflineSolve = collections.namedtuple("OfflineSolve", "status solved states yes no none spins")


class LiveSolve(collections.namedtuple("LiveSolve", "status reachable never final bets staked watch_primed "
                                                    "watch_fresh sweeps bound work")):
    """final: [(balance in cents, probability)], ascending; staked: in cents;
    sweeps: Gauss-Seidel sweeps, alone or as BiCGSTAB's preconditioner, 0 for
    the banded elimination; bound: no probability is further than this from
    the exact one; work: multiply-adds spent."""
    __slots__ = ()

    @property
    def solved(self):
        return self.status == SOLVED


def offline(base_unit, balance, goal, max_loss, max_states, *work):
    """An OfflineSolve (`work`: multiply-adds allowed, by default some
    seconds' worth), or None when the chains are not built."""
    if _chains is None:
        return None
    return OfflineSolve(*_chains.offline(base_unit, balance, goal, max_loss, max_states, *work))


def live(*description):
    """A LiveSolve of live.description()'s twelve items, the work allowed
    and (tests only) a forced method; None when the chains are not built."""
    if _chains is None:
        return None
    return LiveSolve(*_chains.live(*description))


def live_many(descriptions, work, threads=0):
    """LiveSolves of many descriptions at once, on `threads` threads (0: one
    per core), the interpreter's lock let go meanwhile."""
    if _chains is None:
        raise RuntimeError("the compiled chains are not built: run make install")
    return [LiveSolve(*r) for r in _chains.live_many(descriptions, work, threads)]
