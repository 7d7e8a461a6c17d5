"""The module's offline model as a Markov chain of run-start balances.

A run starts at step 1 of the fixed progression and lasts until a hit, a
stake that no longer fits above the loss floor ("no"), or 27 misses in a row
(then "no" or the null result, as the last stake would fit or not). Within a
run the balance only falls by the known stakes, so the whole run is one
transition of its start balance: to the balance after a hit at step k (with
chance 8/37 * (29/37)**k), or to an end.
"""
import math
from dataclasses import dataclass

from ..base import rules
from . import _blas, amounts, compiled
from .live import limits

# The progression the strategy module is built with (common/, one copy).
PROG = compiled.OFFLINE_PROGRESSION
# A spin hits one of the model's 8 numbers (as the module weighs it: 8/37 and 29/37).
HIT = 8 / rules.POCKETS
MISS = 29 / rules.POCKETS
MAX_STATES = 2_000_000


@dataclass
class Chain:
    states: int
    yes: float
    no: float
    none: float
    spins: float
    solved: bool = True


def _run(base_unit, lim):
    np = _blas.numpy()
    bet_f = [round(8 * base_unit * m, 2) for m in PROG]
    bet = [amounts.cents(x) for x in bet_f]
    payout = [36 * base_unit * m for m in PROG]
    fits = [amounts.stake_fits(x, lim.loss_floor) for x in bet_f]
    before = np.concatenate([[0], np.cumsum(bet)])           # staked before step k
    return bet_f, bet, payout, fits, before


def build(base_unit, balance, goal, max_loss, max_states=MAX_STATES, fast=True):
    """The chain solved: compiled (densely for the few dozen run starts of
    ordinary settings, else as the live chain is solved) when the module is
    built, else (or with `fast` false) in NumPy with a sparse LU. Amounts the
    compiled solve does not take go to the NumPy path, which says why."""
    if fast:
        done = compiled.offline(base_unit, balance, goal, max_loss, max_states)
        if done is not None and done.status == compiled.SOLVED:
            return Chain(done.states, done.yes, done.no, done.none, done.spins) if done.solved else \
                Chain(done.states, None, None, None, None, solved=False)
        if done is not None and done.status != compiled.INVALID_INPUT:
            return Chain(done.states, None, None, None, None, solved=False)   # never handed to the slower LU
    np = _blas.numpy()
    from .chain import solve
    lim = limits(balance, goal, max_loss)
    if lim.start >= lim.goal:
        return Chain(0, 1.0, 0.0, 0.0, 0.0)
    bet_f, bet, payout, fits, before = _run(base_unit, lim)
    amounts.check_range(lim.start, lim.floor, lim.goal, int(before[-1]), lim.floor - int(before[-1]),
                        int(payout[-1] * 100))
    magnitude = max(abs(lim.start), abs(lim.floor), abs(lim.goal), int(before[-1])) + 100
    steps = len(PROG)
    inc = [amounts.increment(x, magnitude + abs(amounts.cents(round(x, 2)))) for x in payout]
    # Balance change of a run that ends with a hit at step k.
    net = [None if e is None else e - int(before[k + 1]) for k, e in enumerate(inc)]
    rising = all(n is not None and n > 0 for n in net)
    # Every run start is the start plus a sum of run results: a lattice of
    # their common divisor (unless some payout is rounded balance by balance).
    g = 0 if None in net else math.gcd(*net)
    g = g or 1
    # When every run that hits gains, no run start lies below the start; else
    # none lies more than a rounding below the floor.
    lo = lim.start if rising else lim.start - g * -(-(lim.start - (lim.floor - 2)) // g)
    n = -(-(lim.goal - lo) // g)
    if n > max_states:
        return Chain(n, None, None, None, None, solved=False)
    b = lo + g * np.arange(n, dtype=np.int64)
    # alive[:, k]: the run is still going before step k (stakes 1..k fitted).
    ok = (b[:, None] - before[None, :steps]) >= np.asarray(fits)[None, :]
    alive = np.logical_and.accumulate(ok, axis=1)
    runs = alive.sum(axis=1)                                   # spins a run can make
    chance = MISS ** np.arange(steps + 1)

    rows, ks = np.nonzero(alive)
    after = b[rows] - before[ks + 1]
    known = np.asarray([0 if e is None else e for e in inc], dtype=np.int64)
    child = after + known[ks]
    for k in (k for k, e in enumerate(inc) if e is None):
        # Close to a half cent: the interpreter rounds each balance itself.
        sel = np.flatnonzero(ks == k)
        child[sel] = [amounts.cents(round(a / 100 + payout[k], 2)) for a in after[sel].tolist()]
    p_hit = HIT * chance[ks]
    inner = child < lim.goal
    if (child[inner] < lo).any() or ((child[inner] - lo) % g).any():
        raise AssertionError("a run start outside the lattice")
    src, dst, p = rows[inner], (child[inner] - lo) // g, p_hit[inner]
    yes_src, yes_p = rows[~inner], p_hit[~inner]
    # Ends without a hit: the stake of step k does not fit (k < 27), or 27 misses.
    full = runs == steps
    last = b - before[steps]
    none_end = full & (last >= fits[-1])
    end_p = chance[runs]

    # Every run start can end (27 misses end any run).
    v = solve(len(b), (lim.start - lo) // g, src, dst, p, np.arange(len(b)))
    x = v.visits
    yes = math.fsum(x[yes_src] * yes_p)
    none = math.fsum(x[none_end] * end_p[none_end])
    no = math.fsum(x[~none_end] * end_p[~none_end])
    # Expected spins of a run: the k-th spin happens when k-1 misses came first.
    per_run = np.cumsum(chance[:steps])
    spins = math.fsum(x * np.where(runs > 0, per_run[np.maximum(runs - 1, 0)], 0.0))
    return Chain(v.reachable, yes, no, none, spins)
