"""The player's real money at the end of a session.

The strategy lays 13 pockets and books a hit on the 11 of its sector; the
table pays 36 stakes on any of the 13. The two pockets it books as misses
("quiet hits", 2 in 37) pay all the same, so the real money is the booked
balance plus the payouts of the quiet hits, which only grows, while every
decision follows the books.

The chain is the booked one (balance, step of the progression) in layers
of that extra money: a quiet hit moves to a higher layer at the booked
balance of a miss. Every layer is the same chain without quiet hits, so its
matrix is factored once and each layer is one solve with what flowed in
from below; layers are taken in rising extra money until all but
`TOLERANCE` of the probability has ended. Where that is more work than
`WORK` allows, the distribution is a seeded estimate instead, with its
95 % margin, and says so.

Both run in the compiled chains (simhost._chains), so that a command that
shows the real money never waits for NumPy and SciPy to load; what the ends
are called (`rules.Money.outcome`, `rules.stop_before_bet`) is worked out
here, on the few booked ends it hands back. The same layers solved by
SciPy's sparse LU (`_check`) are the reference the tests hold it to, and the
path of a checkout never built.

Expected result: every bet loses bet/37 in real money on average, so by
optional stopping a session loses (expected total staked)/37.
"""
import heapq
import math
from collections import namedtuple
from dataclasses import dataclass, field

from ..base import rules
from . import amounts

try:
    from .. import _chains
except ImportError:        # pragma: no cover - a checkout never built: NumPy and SciPy do it
    _chains = None

TOLERANCE = 1e-12     # probability left unaccounted in an exact distribution
WORK = 4e6             # states times layers solved before sampling instead
INTERACTIVE_WORK = 1e6
MAX_CHAIN = 150_000   # booked states found one by one before sampling instead
SAMPLES = 20_000
SAMPLE_WORK = 2e7     # bets sampled at most
MAX_STATES = 5_000_000  # booked states of a real-money chain at most, however it is bounded
QUIET = (rules.SECTION - rules.SECTOR) / rules.POCKETS
OUTSIDE = 1 - rules.TABLE_HIT
# How a compiled solve ended.
_SOLVED, _OUT_OF_WORK, _NOT_CONVERGING = \
    ("solved", "out of work", "not converging") if _chains is None else _chains.STATUSES[:3]


@dataclass
class Money:
    """One session's real money, and the booked outcomes by cause."""
    initial: float
    expected: float              # expected real result: -staked/37
    ahead: float                 # chance of leaving with more money than brought
    exact: bool
    states: int                  # booked states times layers of extra money solved
    distribution: list           # [(real money at the end, probability)], ascending
    margin: float = 0.0          # 95 % margin of `ahead` when estimated
    unaccounted: float = 0.0     # probability left out of an exact distribution
    table_limit: dict = field(default_factory=dict)   # cause -> probability of "Table Limit"
    outcomes: dict = field(default_factory=dict)      # booked outcome -> probability
    staked: float = 0.0          # expected total staked
    sessions: int = 0            # sessions sampled for an estimate

    @property
    def mean(self):
        """Expected real result from the distribution (the check on `expected`)."""
        return sum(x * p for x, p in self.distribution) - self.initial

    def to_json(self):
        out = {"expected": self.expected, "ahead": self.ahead, "exact": self.exact, "states": self.states,
               "distribution": [[x, p] for x, p in self.distribution]}
        if self.exact:
            out["unaccounted"] = self.unaccounted
        else:
            out.update(ahead_margin=self.margin, sessions=self.sessions)
        return out


# The booked chain in NumPy arrays, for the SciPy path (a named tuple: a
# dataclass costs a command's start more than it gives here).
#   nodes, step: booked balance (cents) and progression position of each node
#   bet, pay: cents laid, and returned by a hit (or a quiet hit), at each node
#   miss, hit: node a miss / a hit leads to, -1 for an end
#   miss_bal, hit_bal: booked balance after a miss / a hit (cents)
#   first: the start node, -1 when the session ends before any bet
_Chain = namedtuple("_Chain", "money start nodes step bet pay miss hit miss_bal hit_bal first steps books",
                    defaults=(None,))


class _Books(namedtuple("_Books", "money steps bet pay fits start floor goal")):
    """The strategy's amounts for one setting, in cents: `fits`, the lowest
    balance at which each step's bet fits above the floor; `floor`, the
    lowest balance not below the loss floor; `goal`, the lowest balance on
    or above the goal line."""
    __slots__ = ()

    def active(self, b, d):
        return self.floor <= b < self.goal and self.steps[d].allowed and b >= self.fits[d]

    def size(self):
        """Booked states of the lattice the chain can reach, at most."""
        g = 0
        for b, w in zip(self.bet, self.pay):
            g = math.gcd(g, b, w)
        return ((self.goal - self.floor) // (g or 1) + 1) * len(self.steps)

    def cause(self, b, d):
        """Why a session ended at b cents before step d, inside the limits."""
        return rules.stop_before_bet(b / 100, self.steps[d], self.money)


def _books(base_unit, progression, balance, goal, max_loss, table_max):
    money = rules.Money.of(balance, goal, max_loss)
    steps = rules.steps(base_unit, progression, table_max)
    bet = tuple(amounts.cents(s.bet) for s in steps)
    pay = tuple(amounts.cents(s.payout) for s in steps)
    start = amounts.cents(money.initial_balance)
    floor_c = amounts.at_least(money.floor)
    goal_c = amounts.at_least(money.goal_line)
    amounts.check_range(start, floor_c, goal_c, *bet, *pay)
    fits = tuple(amounts.stake_fits(s.bet, money.floor) for s in steps)
    return _Books(money, steps, bet, pay, fits, start, floor_c, goal_c)


def _chain(bk):
    from . import _blas
    np = _blas.numpy()      # BLAS held to one thread
    money, steps, bet, pay, start = bk.money, bk.steps, bk.bet, bk.pay, bk.start
    L = len(steps)
    active = bk.active

    # The states a session can reach, found from the start.
    index, order = {}, []
    if active(start, 0):
        index[(start, 0)] = 0
        order.append((start, 0))
    q = 0
    miss, hit, miss_bal, hit_bal = [], [], [], []
    while q < len(order):
        b, d = order[q]
        q += 1
        mb = b - bet[d]
        hb = mb + pay[d]
        for nb, nd, into, at in ((mb, min(d + 1, L - 1), miss, miss_bal), (hb, 0, hit, hit_bal)):
            at.append(nb)
            if active(nb, nd):
                if (nb, nd) not in index:
                    index[(nb, nd)] = len(order)
                    order.append((nb, nd))
                into.append(index[(nb, nd)])
            else:
                into.append(-1)
    if len(order) > MAX_STATES:
        raise amounts.OutOfRange(f"{len(order):,} booked states: too many for the real-money chain")
    nodes = np.array([b for b, _ in order], dtype=np.int64)
    step = np.array([d for _, d in order], dtype=np.int64)
    return _Chain(money, start, nodes, step, np.asarray(bet, dtype=np.int64)[step] if len(order) else step,
                  np.asarray(pay, dtype=np.int64)[step] if len(order) else step,
                  np.array(miss, dtype=np.int64), np.array(hit, dtype=np.int64),
                  np.array(miss_bal, dtype=np.int64), np.array(hit_bal, dtype=np.int64),
                  0 if order else -1, steps, bk)


def real_money(base_unit, progression, balance, goal, max_loss, table_max=None, work=WORK, seed=0,
               samples=SAMPLES, staked=None):
    """The real money at the end of one session: exact where the layers fit
    in `work`, else a seeded estimate of `samples` sessions. `staked`, the
    expected total staked when known, tells beforehand how many layers the
    extra money needs."""
    bk = _books(base_unit, progression, balance, goal, max_loss, table_max)
    if not bk.active(bk.start, 0):
        return _unmoved(bk)
    if bk.size() > MAX_CHAIN:
        return _sample(bk, seed, samples)
    if _chains is None:
        return _solved_by_scipy(bk, work, seed, samples, staked)
    try:
        status, states, layers, _, ended, staked_cents, ends, real = _chains.money(
            bk.start, bk.floor, bk.goal, bk.bet, bk.pay, bk.fits, [s.allowed for s in bk.steps], work,
            -1.0 if staked is None else staked, TOLERANCE)
    except MemoryError:
        # The factors need more than this process may hold (a solver's memory
        # is capped): what they took is given back, and the sessions sampled.
        return _sample(bk, seed, samples)
    if status == _OUT_OF_WORK and states > MAX_STATES:
        raise amounts.OutOfRange(f"{states:,} booked states: too many for the real-money chain")
    if status == _OUT_OF_WORK:
        return _sample(bk, seed, samples)
    _refused(status)
    outcomes, table_limit = _by_outcome(bk, ends)
    dist = [(k / 100, p) for k, p in real if p > 0]
    ahead = math.fsum(p for k, p in real if k > bk.start)
    spent = staked_cents / 100
    return Money(bk.start / 100, -spent / rules.POCKETS, ahead, True, layers * states, dist,
                 unaccounted=max(0.0, 1.0 - ended), table_limit=table_limit, outcomes=outcomes, staked=spent)


def _refused(status):
    """The compiled solve's refusals, as the range errors the callers expect."""
    if status == _NOT_CONVERGING:
        raise amounts.OutOfRange("some sessions of these settings never end: their real money has no distribution")
    if status != _SOLVED:
        raise amounts.OutOfRange("the real money of these settings is outside the range of the exact odds")


def _unmoved(bk):
    """Stopped by its first checks: the money stays as it was."""
    initial = bk.start / 100
    return Money(initial, 0.0, 0.0, True, 1, [(initial, 1.0)],
                 table_limit={rules.LOSS_FLOOR: 0.0, rules.TABLE_MAXIMUM: 0.0},
                 outcomes={bk.money.outcome(initial): 1.0})


def _by_outcome(bk, ends):
    """The booked outcomes and the causes of "Table Limit" from the ends
    (booked cents, step after, probability)."""
    outcomes = {}
    table_limit = {rules.LOSS_FLOOR: 0.0, rules.TABLE_MAXIMUM: 0.0}
    for b, d, p in ends:
        name = bk.money.outcome(b / 100)
        outcomes[name] = outcomes.get(name, 0.0) + p
        if name == "Table Limit" and bk.floor <= b < bk.goal:
            cause = bk.cause(b, d)
            if cause in table_limit:
                table_limit[cause] += p
    return outcomes, table_limit


def _check(base_unit, progression, balance, goal, max_loss, table_max=None, work=WORK, staked=None):
    """The same exact real money solved by SciPy's sparse LU, layer by
    layer in NumPy: the reference the compiled solve is checked against.
    Past `work` it raises amounts.OutOfRange instead of sampling."""
    bk = _books(base_unit, progression, balance, goal, max_loss, table_max)
    if not bk.active(bk.start, 0):
        return _unmoved(bk)
    return _solved_by_scipy(bk, work, 0, 0, staked)


def _solved_by_scipy(bk, work, seed, samples, staked):
    from . import _blas
    np = _blas.numpy()      # BLAS held to one thread
    ch = _chain(bk)
    initial = ch.start / 100
    m = len(ch.nodes)
    extra_unit = math.gcd(*[int(x) for x in set(ch.pay.tolist()) if x > 0] or [1])
    if m * 50 > work or (staked is not None and m * _layers(staked, ch.pay, extra_unit) > work):
        return _sample(bk, seed, samples)
    from scipy.sparse import csc_matrix, identity
    from scipy.sparse.linalg import splu

    # Within a layer: a miss outside the 13 pockets (24 in 37), a hit, and a
    # quiet hit of a stake that pays nothing (it moves no money).
    quiet_moves = ch.pay > 0
    same_miss = np.where(quiet_moves, OUTSIDE, OUTSIDE + QUIET)
    inner_m = ch.miss >= 0
    inner_h = ch.hit >= 0
    src = np.arange(m)
    rows = np.concatenate([src[inner_m], src[inner_h]])
    cols = np.concatenate([ch.miss[inner_m], ch.hit[inner_h]])
    vals = np.concatenate([same_miss[inner_m], np.full(inner_h.sum(), rules.HIT)])
    q = csc_matrix((vals, (rows, cols)), shape=(m, m))
    lu = splu((identity(m, format="csc") - q).T.tocsc(), permc_spec="MMD_ATA")

    pending = {0: np.zeros(m)}
    pending[0][ch.first] = 1.0
    heap = [0]
    final = []                # (booked cents, step after, extra level, probability) per layer
    visits = np.zeros(m)
    ended = 0.0
    layers = 0
    quiet_src = np.flatnonzero(quiet_moves)
    quiet_inner = quiet_src[ch.miss[quiet_src] >= 0]
    quiet_exit = quiet_src[ch.miss[quiet_src] < 0]
    exit_m = np.flatnonzero(~inner_m)
    exit_h = np.flatnonzero(~inner_h)
    level_of = (ch.pay // extra_unit).astype(np.int64)
    step_after_miss = np.minimum(ch.step + 1, len(ch.steps) - 1)

    def book(keys_bal, keys_step, levels, mass):
        final.append((keys_bal, keys_step, levels, mass))

    while heap and 1.0 - ended > TOLERANCE:
        level = heapq.heappop(heap)
        inflow = pending.pop(level)
        layers += 1
        if layers * m > work:
            return _sample(bk, seed, samples)
        x = lu.solve(inflow)
        x[x < 0] = 0.0
        visits += x
        lv = np.full(m, level, dtype=np.int64)
        # Ends in this layer: misses outside the pockets, hits.
        pm = x[exit_m] * same_miss[exit_m]
        book(ch.miss_bal[exit_m], step_after_miss[exit_m], lv[exit_m], pm)
        ph = x[exit_h] * rules.HIT
        book(ch.hit_bal[exit_h], np.zeros(len(exit_h), dtype=np.int64), lv[exit_h], ph)
        # Quiet hits: the money rises by the payout, the books say a miss.
        pq = x[quiet_exit] * QUIET
        book(ch.miss_bal[quiet_exit], step_after_miss[quiet_exit], level + level_of[quiet_exit], pq)
        ended += float(pm.sum() + ph.sum() + pq.sum())
        up = x[quiet_inner] * QUIET
        for nxt in np.unique(level_of[quiet_inner]).tolist():
            sel = level_of[quiet_inner] == nxt
            target = level + nxt
            if target not in pending:
                pending[target] = np.zeros(m)
                heapq.heappush(heap, target)
            np.add.at(pending[target], ch.miss[quiet_inner[sel]], up[sel])
    kb, ks, lv, p = (np.concatenate(parts) for parts in zip(*final))
    ends, where = np.unique(np.stack([kb, ks]), axis=1, return_inverse=True)
    by_end = np.bincount(where.ravel(), weights=p, minlength=ends.shape[1])
    outcomes, table_limit = _by_outcome(bk, [(b, d, total) for (b, d), total in zip(ends.T.tolist(),
                                                                                  by_end.tolist())])
    values, where = np.unique(kb + lv * extra_unit, return_inverse=True)
    mass = np.bincount(where.ravel(), weights=p, minlength=len(values))
    keep = mass > 0
    dist = [(k / 100, q) for k, q in zip(values[keep].tolist(), mass[keep].tolist())]
    ahead = float(mass[values > ch.start].sum())
    staked = float(np.dot(visits, ch.bet)) / 100
    return Money(initial, -staked / rules.POCKETS, ahead, True, layers * m, dist,
                 unaccounted=max(0.0, 1.0 - ended), table_limit=table_limit, outcomes=outcomes, staked=staked)


def _layers(staked, pays, unit):
    """About how many layers of extra money hold all but a sliver of the
    probability: its mean (2 pockets in 37 pay 36/13 of the bet) and eight
    of its standard deviations, in steps of `unit` cents."""
    mean = staked * 100 * QUIET * rules.PAYOUT / rules.SECTION
    top = float(max(pays.tolist(), default=0))
    return (mean + 8 * math.sqrt(mean * top) + top) / unit + 1


def _sample(bk, seed, samples):
    """Seeded sessions of the same books: the real money's distribution with
    the margin of its chance of ending ahead. Long sessions are sampled
    fewer times, so that the work stays bounded. `samples` 0: exact or
    nothing (where a person waits). The same seed gives the same sessions
    on every platform."""
    if samples <= 0:
        raise amounts.OutOfRange("the real money is not solved exactly within the work allowed")
    if _chains is None:
        return _sampled_by_numpy(bk, seed, samples)
    status, real, ends, staked_cents, ahead, _ = _chains.money_sample(
        bk.start, bk.floor, bk.goal, bk.bet, bk.pay, bk.fits, [s.allowed for s in bk.steps], _seed(seed),
        samples, SAMPLE_WORK)
    if status == _OUT_OF_WORK:
        raise amounts.OutOfRange("sessions too long to sample the real money while you wait")
    _refused(status)
    return _estimate(bk, samples, real, ends, ahead / samples, staked_cents / samples / 100)


def _seed(seed):
    """The generator's 64-bit seed; None draws one."""
    if seed is None:
        import os
        return int.from_bytes(os.urandom(8), "little")
    seed = int(seed)
    if seed < 0:
        raise ValueError(f"a seed is 0 or more, not {seed}")
    return seed % 2**64


def _estimate(bk, samples, real, ends, ahead, mean_staked):
    """Money of `samples` sessions from their counts: real cents -> sessions,
    (booked cents, step) -> sessions."""
    dist = [(int(k) / 100, int(c) / samples) for k, c in real]
    margin = 1.96 * math.sqrt(max(ahead * (1 - ahead), 1 / samples) / samples)
    outcomes, table_limit = _by_outcome(bk, [(kb, ks, c / samples) for kb, ks, c in ends])
    return Money(bk.start / 100, -mean_staked / rules.POCKETS, ahead, False, bk.size(), dist, margin=margin,
                 table_limit=table_limit, outcomes=outcomes, staked=mean_staked, sessions=samples)


def _sampled_by_numpy(bk, seed, samples):
    """The sampled path of a checkout never built, on NumPy's generator."""
    from . import _blas
    np = _blas.numpy()      # BLAS held to one thread
    rng = np.random.default_rng(seed)
    bet = np.asarray(bk.bet, dtype=np.int64)
    pay = np.asarray(bk.pay, dtype=np.int64)
    fits = np.asarray(bk.fits, dtype=np.int64)
    allowed = np.asarray([s.allowed for s in bk.steps])
    last = len(bk.steps) - 1
    bal = np.full(samples, bk.start, dtype=np.int64)
    step = np.zeros(samples, dtype=np.int64)
    extra = np.zeros(samples, dtype=np.int64)
    staked = np.zeros(samples, dtype=np.int64)
    live = np.flatnonzero((bal >= bk.floor) & (bal < bk.goal) & allowed[step] & (bal >= fits[step]))
    bets = 0
    while len(live):
        bets += len(live)
        if bets > SAMPLE_WORK:
            raise amounts.OutOfRange("sessions too long to sample the real money while you wait")
        d = step[live]
        pocket = rng.integers(0, rules.POCKETS, size=len(live))
        hit = pocket < rules.SECTOR
        quiet = ~hit & (pocket < rules.SECTION)
        staked[live] += bet[d]
        extra[live] += np.where(quiet, pay[d], 0)
        b = bal[live] - bet[d] + np.where(hit, pay[d], 0)
        nd = np.where(hit, 0, np.minimum(d + 1, last))
        bal[live], step[live] = b, nd
        go = (b >= bk.floor) & (b < bk.goal) & allowed[nd] & (b >= fits[nd])
        live = live[go]
    real = bal + extra
    values, counts = np.unique(real, return_counts=True)
    ends, at = np.unique(np.stack([bal, step]), axis=1, return_counts=True)
    return _estimate(bk, samples, zip(values.tolist(), counts.tolist()),
                     [(b, d, c) for (b, d), c in zip(ends.T.tolist(), at.tolist())],
                     float((real > bk.start).mean()), float(staked.mean()) / 100)


# Why the strategy stopped short of the goal line and the floor, in the player's words.
CAUSE_WORDS = {rules.LOSS_FLOOR: "stopped before the loss floor",
               rules.TABLE_MAXIMUM: "stopped at the table's most per number"}


def of_live(base_unit, progression, balance, goal, max_loss, table_max, live, work=WORK, interactive=False):
    """The real money of settings whose booked odds `live` are solved and
    end; None otherwise. The expected result is the exact -staked/37.
    `interactive`: only what is solved exactly in a tenth of a second or so."""
    if not live.solved or live.never or live.expected_staked is None:
        return None
    # Long sessions are sampled fewer times: about half the bets allowed.
    samples = max(1000, min(SAMPLES, int(SAMPLE_WORK / 2 / max(1.0, live.expected_bets))))
    if interactive:
        samples, work = 0, min(work, INTERACTIVE_WORK)
    try:
        m = real_money(base_unit, progression, balance, goal, max_loss, table_max, work=work, samples=samples,
                       staked=live.expected_staked)
    except amounts.OutOfRange:
        return None
    m.expected = -live.expected_staked / rules.POCKETS + 0.0    # never -0.00
    return m


def split_words(m):
    """'Table Limit: stopped before the loss floor 96.37 %' and the like, one per cause that happened."""
    return [f"Table Limit: {CAUSE_WORDS[c]} {p * 100:.2f} %" for c, p in m.table_limit.items() if p > 0]


def bins(distribution, count=40):
    """Bars that read: the distribution in at most `count` bins of equal
    width over its range, as (lefts, widths, percents)."""
    xs = [x for x, _ in distribution]
    lo, hi = min(xs), max(xs)
    # The far tails (a thousandth each side) go into the end bins.
    seen = 0.0
    for x, p in distribution:
        seen += p
        if seen >= 1e-3:
            lo = x
            break
    seen = 0.0
    for x, p in reversed(distribution):
        seen += p
        if seen >= 1e-3:
            hi = x
            break
    if len(xs) <= count:
        gap = min((b - a for a, b in zip(xs, xs[1:])), default=1.0)
        return [x - gap / 2 for x in xs], [gap] * len(xs), [p * 100 for _, p in distribution]
    width = (hi - lo) / count or 1.0
    percents = [0.0] * count
    for x, p in distribution:
        percents[max(0, min(count - 1, int((x - lo) / width)))] += p * 100
    return [lo + i * width for i in range(count)], [width] * count, percents


def report_items(unit_odds, currency="EUR"):
    """The report's lines on the exact odds of the settings played and their
    real money, [(label, value)]; None when they were not solved."""
    live = getattr(unit_odds, "live", None)
    if live is None or not live.solved or not live.outcomes or live.never:
        return None
    names = ("Won", "Lost", "Tied", "Table Limit")
    items = [(" / ".join(names), " / ".join(f"{live.outcomes[k] * 100:.2f} %" for k in names))]
    m = getattr(unit_odds, "money", None)
    if m is not None:
        items += [("Table Limit by cause", "; ".join(f"{CAUSE_WORDS[c]} {p * 100:.2f} %"
                                                     for c, p in m.table_limit.items() if p > 0) or "none")]
        items += [("Real money, expected result", f"{m.expected:+,.2f} {currency}".rstrip()),
                  ("Leaves with more than it brought",
                   f"{m.ahead * 100:.2f} % of sessions" + (" (exact)" if m.exact else
                                                           f" (estimated, ± {m.margin * 100:.2f} %)"))]
    return items
