"""The exact odds as results: what the offline model and the live strategy
give for one base unit, ready to show or to print as JSON."""
import math
from dataclasses import dataclass, field

from . import live, offline

OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")
P_HIT = 11 / 37
P_MISS = 26 / 37


@dataclass
class OfflineOdds:
    """The module's own offline model (the game its estimate samples)."""
    yes: float
    no: float
    none: float
    expected_spins: float
    states: int
    solved: bool = True

    def to_json(self):
        return {"yes": self.yes, "no": self.no, "none": self.none,
                "expected_spins": self.expected_spins, "states": self.states, "solved": self.solved}


@dataclass
class LiveOdds:
    """The live strategy with the player's own settings, as it books them."""
    outcomes: dict                 # outcome -> probability (empty when not solved)
    never: float                   # probability that the session never ends
    expected_bets: float           # None when a session may never end
    expected_staked: float
    expected_balance: float
    final_balances: list           # [(balance, probability)], ascending
    expected_spins: float          # bets plus watching; None when not derived
    goal_line: float
    loss_floor: float
    states: int
    solved: bool = True
    notes: list = field(default_factory=list)
    status: str = "solved"         # how the solve ended: solved, out of work, not converging, invalid input
    error_bound: float = 0.0       # no probability here is further than this from the exact one

    @property
    def won(self):
        return self.outcomes.get("Won")

    @property
    def expected_table_result(self):
        """Expected money result at a table that covers 13 pockets per bet:
        every bet's expectation there is -stake/37, so by optional stopping
        the session's is -(expected total staked)/37."""
        return None if self.expected_staked is None else -self.expected_staked / 37

    def to_json(self):
        out = {k: self.outcomes.get(k) for k in OUTCOMES}
        out.update(never=self.never, expected_bets=self.expected_bets,
                   expected_staked=self.expected_staked, expected_balance=self.expected_balance,
                   expected_table_result=self.expected_table_result,
                   expected_spins=self.expected_spins, states=self.states, solved=self.solved,
                   goal_line=self.goal_line, loss_floor=self.loss_floor,
                   final_balances=[[b, p] for b, p in self.final_balances], notes=self.notes,
                   status=self.status, error_bound=self.error_bound)
        return out


def _amount(x, what):
    try:
        x = float(x)
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be a number, not {x!r}") from None
    if not math.isfinite(x):
        raise ValueError(f"{what} must be a finite number")
    return x


def _settings(base_unit, balance, goal, max_loss):
    base_unit = _amount(base_unit, "the base unit")
    if base_unit < 0:
        raise ValueError("the base unit must be 0 or more")
    return base_unit, _amount(balance, "the balance"), _amount(goal, "the goal"), \
        _amount(max_loss, "the loss limit")


def offline_odds(base_unit, balance, goal, max_loss, max_states=offline.MAX_STATES):
    """Exact chances of "yes", "no" and the null result of the module's
    offline model, and its expected number of spins."""
    c = offline.build(*_settings(base_unit, balance, goal, max_loss), max_states=max_states)
    return OfflineOdds(c.yes, c.no, c.none, c.spins, c.states, c.solved)


def live_odds(base_unit, progression, balance, goal, max_loss, table_max=None, sectors=None,
              wait=0, max_states=live.MAX_STATES, interactive=False):
    """Exact outcome probabilities of the live strategy as it books a session.

    `table_max` is the table's most per number (None: no limit). Sectors and
    the wait only change how long a session takes (watched spins move
    nothing); with one sector, or a wait of 0, the expected number of spins
    including watching is derived too.
    """
    args, wait, timed = _live_settings(base_unit, progression, balance, goal, max_loss, table_max,
                                       sectors, wait)
    c = live.build(*args, max_states=max_states, interactive=interactive)
    return _live_result(c, wait, timed, max_states, interactive)


def live_odds_many(settings, balance, goal, max_loss, table_max=None, sectors=None, wait=0, threads=0):
    """live_odds of many settings [(base unit, progression)] with the same
    money, in order: their compiled chains solved together on `threads`
    threads (0: one per core), as the tuner scores thousands of them."""
    prepared = [_live_settings(u, p, balance, goal, max_loss, table_max, sectors, wait) for u, p in settings]
    chains = None
    if live.compiled.available:
        try:
            chains = live.build_many([args for args, _, _ in prepared], threads=threads)
        except MemoryError:
            # A process whose memory is capped (the page's questions) may have no
            # room for the batch's threads: the same chains, one at a time.
            chains = None
    if chains is None:
        chains = [live.build(*args) for args, _, _ in prepared]
    return [_live_result(c, w, timed, live.MAX_STATES, False) for c, (_, w, timed) in zip(chains, prepared)]


def _live_settings(base_unit, progression, balance, goal, max_loss, table_max, sectors, wait):
    """The chain's arguments (as `live.build` takes them), the wait, and
    whether the expected spins can be derived."""
    base_unit, balance, goal, max_loss = _settings(base_unit, balance, goal, max_loss)
    progression = [_amount(m, "a multiplier") for m in progression] or [1.0]
    if any(m < 0 for m in progression):
        raise ValueError("multipliers must be 0 or more")
    if table_max is not None:
        table_max = _amount(table_max, "the table's most per number")
    wait = max(0, int(wait))
    timed = wait == 0 or (sectors is not None and len(sectors) == 1)
    depth = wait + 1 if wait and timed else None
    return (base_unit, progression, balance, goal, max_loss, table_max, depth), wait, timed


def _live_result(c, wait, timed, max_states, interactive):
    notes = []
    if not c.solved:
        notes.append(_unsolved(c, max_states, interactive))
        return LiveOdds({}, None, None, None, None, [], None, c.lim.goal_line, c.lim.loss_floor,
                        c.states, solved=False, notes=notes, status=c.status, error_bound=c.bound)
    outcomes = dict.fromkeys(OUTCOMES, 0.0)
    for k, p in c.final.items():
        outcomes[live.outcome_of(k, c.lim)] += p
    finals = sorted((k / 100, p) for k, p in c.final.items())
    ends = c.never == 0.0
    if c.never > 0:
        notes.append("every stake rounds to 0.00: the session never ends" if c.never >= 1 - 1e-12
                     else f"{c.never:.4%} of sessions never end")
    spins = None
    if ends and timed:
        spins = c.bets
        if wait:
            fresh = 1 / (P_HIT * P_MISS**wait)   # w misses in a row, then the next hit
            inside = c.lim.floor <= c.lim.start < c.lim.goal
            spins += (fresh if inside else 1) + c.watch_after_hit[False] * fresh \
                + c.watch_after_hit[True] / P_HIT
    return LiveOdds(outcomes, c.never, c.bets if ends else None,
                    c.staked / 100 if ends else None,
                    math.fsum(b * p for b, p in finals) if ends else None, finals, spins,
                    c.lim.goal_line, c.lim.loss_floor, c.states, notes=notes, status=c.status,
                    error_bound=c.bound)


def _unsolved(c, max_states, interactive):
    """Why a chain came back unsolved, in a player's words."""
    if c.too_slow:
        return (f"{c.states:,} states: too many to solve exactly while you wait" if interactive else
                f"{c.states:,} states: too many to solve exactly within the work allowed")
    if c.status == live.compiled.NOT_CONVERGING:
        return f"{c.states:,} states: the exact solve stopped converging (within {c.bound:.1e})"
    if c.status == live.compiled.INVALID_INPUT:
        return "these amounts are outside what the exact odds take"
    return f"{c.states:,} states: more than the {max_states:,} solved exactly"
