"""The live strategy's bookkeeping as a Markov chain of (balance, step).

Only bets move the booked balance, and each bet hits its 11-number sector
with probability 11/37 whatever was watched before, so the outcome does not
depend on the sectors or the wait: the chain is the sequence of bets. A
state is the balance before a bet and the position in the progression; a
bet that cannot be placed (above the table's most per number, below the
loss floor, or the goal line reached) ends the session at that balance.

Balances move by the stake and the payout of each step, so every reachable
balance is the start plus a multiple of their common divisor: the states
are that lattice between the loss floor and the goal line, times the steps.
"""
import math
from dataclasses import dataclass

import numpy as np

from . import amounts, compiled
from .chain import solve

HIT = 11 / 37
MISS = 26 / 37
MAX_STATES = 3_000_000
# Multiply-adds the compiled solve may spend: a few seconds at most, or a
# tenth of a second or so where a person waits for the answer.
WORK = 4e9
INTERACTIVE_WORK = 2e8


@dataclass(frozen=True)
class Steps:
    """Per position of the progression: the stake per number, the bet, the
    payout, in cents, and whether the table takes the stake."""
    per_number: tuple
    bet: tuple
    payout: tuple
    allowed: tuple
    bet_float: tuple


def steps(base_unit, progression, table_max):
    per, bet, pay, ok, bf = [], [], [], [], []
    for m in progression:
        pns = round(base_unit * m, 2)
        amount = round(pns * 13, 2)
        payout = round(36 * pns, 2)
        per.append(amounts.cents(pns))
        bet.append(amounts.cents(amount))
        pay.append(amounts.cents(payout))
        ok.append(table_max is None or round(pns, 2) <= table_max)
        bf.append(amount)
    return Steps(tuple(per), tuple(bet), tuple(pay), tuple(ok), tuple(bf))


@dataclass
class Limits:
    start: int      # initial balance, cents
    floor: int      # smallest balance not below the loss floor
    goal: int       # smallest balance on or above the goal line
    goal_line: float
    loss_floor: float


def limits(balance, goal, max_loss):
    initial = round(balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    floor_f = initial - max_loss
    goal_f = initial + goal
    return Limits(amounts.cents(initial), amounts.at_least(floor_f), amounts.at_least(goal_f),
                  goal_f, floor_f)


def outcome_of(k, lim):
    """The outcome named for a final balance of k cents, in the strategy's order."""
    if k >= lim.goal:
        return "Won"
    if k < lim.floor:
        return "Lost"
    if k == lim.start:
        return "Tied"
    return "Table Limit"


@dataclass
class Chain:
    """What `build` found: the solved visits and where every exit went."""
    lim: Limits
    st: Steps
    depth: int
    states: int            # reachable states
    lattice: int           # grid size before pruning to the reachable ones
    never: float
    final: dict            # final balance (cents) -> probability
    bets: float            # expected number of bets
    staked: float          # expected total staked, cents
    watch_after_hit: dict  # primed? -> expected number of hits that lead to watching
    solved: bool = True
    too_slow: bool = False  # not solved within the work allowed (interactive use)
    sweeps: int = None      # compiled: Gauss-Seidel sweeps made, 0 for the banded elimination


def size(lim, st, depth):
    g = _divisor(st)
    lo, hi = _lattice(lim, g)
    return max(0, hi - lo) * depth, g


def _divisor(st):
    g = 0
    for b, w in zip(st.bet, st.payout):
        g = math.gcd(g, math.gcd(b, w))
    return g


def _lattice(lim, g):
    """Lattice positions j (balance = start + g*j) inside [floor, goal)."""
    if g == 0:
        return (0, 1) if lim.floor <= lim.start < lim.goal else (0, 0)
    lo = -((lim.start - lim.floor) // g)          # ceil((floor - start) / g)
    hi = -((lim.start - lim.goal) // g)           # ceil((goal - start) / g)
    return lo, hi


def build(base_unit, progression, balance, goal, max_loss, table_max=None, depth=None,
          max_states=MAX_STATES, fast=True, interactive=False, method=0):
    """The chain solved: compiled (a banded elimination, or Gauss-Seidel to a
    proven bound) when the module is built, else (or with `fast` false) in
    NumPy with a sparse LU. `interactive` bounds the compiled solve's work
    and never falls back to the slower sparse LU: a chain it cannot solve
    quickly comes back unsolved. `method` (tests only) forces the compiled
    solve's sweeps (1) or its banded elimination (2)."""
    st = steps(base_unit, progression, table_max)
    lim = limits(balance, goal, max_loss)
    L = len(st.bet)
    D = max(L, depth or L)
    amounts.check_range(lim.start, lim.floor, lim.goal, *st.bet, *st.payout,
                        lim.floor - max(st.bet), lim.goal + max(st.payout))
    n, g = size(lim, st, D)
    empty = Chain(lim, st, D, 0, n, 0.0, {lim.start: 1.0}, 0.0, 0.0, {True: 0.0, False: 0.0})
    if not lim.floor <= lim.start < lim.goal:
        return empty                       # the first checks end it at the start
    if n > max_states:
        empty.solved, empty.final, empty.states = False, {}, n
        return empty
    lo, hi = _lattice(lim, g)
    step = g or 1
    fits_at = [amounts.stake_fits(st.bet_float[i], lim.loss_floor) for i in range(L)]
    if not (st.allowed[0] and lim.start >= fits_at[0]):
        return Chain(lim, st, D, 1, n, 0.0, {lim.start: 1.0}, 0.0, 0.0, {True: 0.0, False: 0.0})
    if fast:
        done = compiled.live(lim.start, lim.floor, lim.goal, step, lo, hi, D, st.bet, st.payout, fits_at,
                             st.allowed, depth or 0, INTERACTIVE_WORK if interactive else WORK,
                             *([method] if method else []))
        if done is None and interactive and compiled.available:
            empty.solved, empty.final, empty.states, empty.too_slow = False, {}, n, True
            return empty
        if done is not None:
            reachable, never, final, bets, staked, primed, fresh, sweeps, _ = done
            return Chain(lim, st, D, reachable, n, never, dict(final), bets, staked,
                         {True: primed, False: fresh}, sweeps=sweeps)
    nb = hi - lo
    # Node index = (lattice position - lo) * D + depth position.
    bal = lim.start + step * np.arange(lo, hi, dtype=np.int64)
    d = np.tile(np.arange(D), nb)
    b = np.repeat(bal, D)
    s = np.minimum(d, L - 1)
    bet = np.asarray(st.bet, dtype=np.int64)[s]
    pay = np.asarray(st.payout, dtype=np.int64)[s]
    fits = np.asarray(fits_at, dtype=np.int64)[s]
    active = np.asarray(st.allowed)[s] & (b >= fits)
    start = (-lo) * D

    a = np.flatnonzero(active)
    miss_b = b[a] - bet[a]
    miss_d = np.minimum(d[a] + 1, D - 1)
    hit_b = miss_b + pay[a]

    def node(kb, kd):
        inside = (kb >= lim.floor) & (kb < lim.goal)
        j = (kb - lim.start) // step - lo
        return inside, j * D + kd

    m_in, m_node = node(miss_b, miss_d)
    h_in, h_node = node(hit_b, np.zeros_like(hit_b))
    # An edge into a node that cannot bet ends the session there.
    m_inner = m_in & active[np.where(m_in, m_node, 0)]
    h_inner = h_in & active[np.where(h_in, h_node, 0)]

    src = np.concatenate([a[m_inner], a[h_inner]])
    dst = np.concatenate([m_node[m_inner], h_node[h_inner]])
    p = np.concatenate([np.full(m_inner.sum(), MISS), np.full(h_inner.sum(), HIT)])
    exit_src = np.concatenate([a[~m_inner], a[~h_inner]])
    exit_bal = np.concatenate([miss_b[~m_inner], hit_b[~h_inner]])
    exit_p = np.concatenate([np.full((~m_inner).sum(), MISS), np.full((~h_inner).sum(), HIT)])

    if not active[start]:
        return Chain(lim, st, D, 1, n, 0.0, {lim.start: 1.0}, 0.0, 0.0, {True: 0.0, False: 0.0})
    v = solve(len(b), start, src, dst, p, exit_src)
    x = v.visits
    mass = x[exit_src] * exit_p
    keys, inverse = np.unique(exit_bal, return_inverse=True)
    sums = np.bincount(inverse, weights=mass, minlength=len(keys))
    final = {int(k): float(q) for k, q in zip(keys, sums) if q > 0}
    # Hits that land inside the limits send the strategy back to watching;
    # the run had primed its sector again when it missed `depth - 1` or more.
    watch = {True: 0.0, False: 0.0}
    if depth:
        w = x[a] * HIT * h_in
        primed = d[a] >= depth - 1
        watch = {True: float(w[primed].sum()), False: float(w[~primed].sum())}
    return Chain(lim, st, D, v.reachable, n, v.never, final, float(x[a].sum()),
                 float(np.dot(x[a], bet[a])), watch)
