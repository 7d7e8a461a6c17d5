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

The amounts and the stop order are the strategy's rules (simhost.base.rules);
here they are only turned into whole cents.
"""
import functools
import math
from dataclasses import dataclass

from ..base import rules
from . import amounts, compiled

HIT = rules.HIT
MISS = rules.MISS
MAX_STATES = 3_000_000
# Multiply-adds the compiled solve may spend: some seconds at most for the
# commands that print the odds, a few tenths where a person waits for the
# answer before a session or on the served page.
WORK = 3e10
INTERACTIVE_WORK = 4e8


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
    laid = [_step(base_unit, m, table_max) for m in progression]
    return Steps(*zip(*laid)) if laid else Steps((), (), (), (), ())


@functools.lru_cache(maxsize=4096, typed=True)     # a tuner lays the same few stakes thousands of times
def _step(base_unit, multiplier, table_max):
    """One position's (per number, bet, payout) in cents, whether the table
    takes it, and the bet as the strategy keeps it."""
    s = rules.step(base_unit, multiplier, table_max)
    return amounts.cents(s.per_number), amounts.cents(s.bet), amounts.cents(s.payout), s.allowed, s.bet


@dataclass(frozen=True)
class Limits:
    start: int      # initial balance, cents
    floor: int      # smallest balance not below the loss floor
    goal: int       # smallest balance on or above the goal line
    goal_line: float
    loss_floor: float


@functools.lru_cache(maxsize=256, typed=True)     # a tuner asks for the same money thousands of times
def limits(balance, goal, max_loss):
    money = rules.Money.of(balance, goal, max_loss)
    return Limits(amounts.cents(money.initial_balance), amounts.at_least(money.floor),
                  amounts.at_least(money.goal_line), money.goal_line, money.floor)


def outcome_of(k, lim):
    """The outcome named for a final balance of k cents, in the strategy's order."""
    return rules.outcome(k, lim.goal, lim.floor, lim.start)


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
    too_slow: bool = False  # not solved within the work allowed
    sweeps: int = None      # compiled: Gauss-Seidel sweeps made (alone or in BiCGSTAB), 0 for the banded elimination
    status: str = compiled.SOLVED
    bound: float = 0.0      # no probability is further than this from the exact one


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


@dataclass(frozen=True)
class Prepared:
    """Settings in cents: the chain's description for the compiled solve, or
    the chain's outcome when it needs no solve (`done`)."""
    lim: Limits
    st: Steps
    depth: int
    lattice: int
    description: tuple = None
    fits: tuple = None
    done: Chain = None


def prepare(base_unit, progression, balance, goal, max_loss, table_max=None, depth=None, max_states=MAX_STATES):
    st = steps(base_unit, progression, table_max)
    lim = limits(balance, goal, max_loss)
    L = len(st.bet)
    D = max(L, depth or L)
    amounts.check_range(lim.start, lim.floor, lim.goal, *st.bet, *st.payout,
                        lim.floor - max(st.bet), lim.goal + max(st.payout))
    n, g = size(lim, st, D)
    at_start = Chain(lim, st, D, 0, n, 0.0, {lim.start: 1.0}, 0.0, 0.0, {True: 0.0, False: 0.0})
    if not lim.floor <= lim.start < lim.goal:
        return Prepared(lim, st, D, n, done=at_start)      # the first checks end it at the start
    if n > max_states:
        at_start.solved, at_start.final, at_start.states = False, {}, n
        at_start.status = compiled.OUT_OF_WORK
        return Prepared(lim, st, D, n, done=at_start)
    lo, hi = _lattice(lim, g)
    fits = tuple(_fits(st.bet_float[i], lim.loss_floor) for i in range(L))
    if not (st.allowed[0] and lim.start >= fits[0]):
        at_start.states = 1
        return Prepared(lim, st, D, n, done=at_start)
    description = (lim.start, lim.floor, lim.goal, g or 1, lo, hi, D, st.bet, st.payout, fits, st.allowed, depth or 0)
    return Prepared(lim, st, D, n, description, fits)


@functools.lru_cache(maxsize=4096, typed=True)
def _fits(bet, loss_floor):
    return amounts.stake_fits(bet, loss_floor)


def _from_solve(p, done):
    c = Chain(p.lim, p.st, p.depth, done.reachable, p.lattice, done.never, dict(done.final), done.bets,
              done.staked, {True: done.watch_primed, False: done.watch_fresh}, sweeps=done.sweeps,
              status=done.status, bound=done.bound)
    if not done.solved:
        c.solved, c.final, c.states, c.too_slow = False, {}, p.lattice, done.status == compiled.OUT_OF_WORK
    return c


def build(base_unit, progression, balance, goal, max_loss, table_max=None, depth=None,
          max_states=MAX_STATES, fast=True, interactive=False, method=0, work=None):
    """The chain solved: compiled (a banded elimination, or an iteration on
    Gauss-Seidel sweeps to a proven bound) when the module is built, else (or with `fast` false) in
    NumPy with a sparse LU. The compiled solve is bounded by `work`
    (multiply-adds; by default WORK, or INTERACTIVE_WORK where a person
    waits), and a chain it cannot solve within it comes back unsolved with
    its status: never handed to the slower sparse LU. `method` (tests only)
    forces the compiled solve's sweeps (1), its banded elimination (2), that
    elimination in the reverse order (3), BiCGSTAB preconditioned by the
    sweeps (4) or the elimination reducing every row in full (-2)."""
    p = prepare(base_unit, progression, balance, goal, max_loss, table_max, depth, max_states)
    if p.done is not None:
        return p.done
    if fast and compiled.available:
        if work is None:
            work = INTERACTIVE_WORK if interactive else WORK
        return _from_solve(p, compiled.live(*p.description, work, *([method] if method else [])))
    return _sparse(p, depth)


def build_many(settings, work=WORK, threads=0):
    """Chains of many settings at once: each item of `settings` is the
    arguments of `build` as a tuple (base_unit, progression, balance, goal,
    max_loss[, table_max[, depth]]). The compiled solves run together on
    `threads` threads (0: one per core); a Chain per item, in order."""
    prepared = [prepare(*s) for s in settings]
    todo = [p for p in prepared if p.done is None]
    solved = iter(compiled.live_many([p.description for p in todo], work, threads))
    return [p.done if p.done is not None else _from_solve(p, next(solved)) for p in prepared]


def _sparse(p, depth):
    """The same chain in NumPy, solved by SciPy's sparse LU: the check on the
    compiled solve, and the path of a checkout that was never built."""
    from . import _blas
    np = _blas.numpy()
    from .chain import solve
    lim, st, D = p.lim, p.st, p.depth
    L = len(st.bet)
    lo, hi = p.description[4], p.description[5]
    step = p.description[3]
    fits_at = p.fits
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
    prob = np.concatenate([np.full(m_inner.sum(), MISS), np.full(h_inner.sum(), HIT)])
    exit_src = np.concatenate([a[~m_inner], a[~h_inner]])
    exit_bal = np.concatenate([miss_b[~m_inner], hit_b[~h_inner]])
    exit_p = np.concatenate([np.full((~m_inner).sum(), MISS), np.full((~h_inner).sum(), HIT)])

    v = solve(len(b), start, src, dst, prob, exit_src)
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
        watch = {True: math.fsum(w[primed]), False: math.fsum(w[~primed])}
    return Chain(lim, st, D, v.reachable, p.lattice, v.never, final, math.fsum(x[a]),
                 math.fsum(x[a] * bet[a]), watch)
