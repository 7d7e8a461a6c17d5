"""The compiled chains against the NumPy/SciPy path they stand in for: the
same states, the same figures within rounding, on chosen and random settings."""
import math

import pytest
from hypothesis import given, settings, strategies as st

from simhost import _chains
from simhost.exact import compiled, live, offline


def test_the_compiled_chains_are_built():
    assert compiled.available, "simhost._chains is missing: run make install"


def close_offline(args):
    fast, slow = offline.build(*args), offline.build(*args, fast=False)
    assert (fast.states, fast.solved) == (slow.states, slow.solved)
    if slow.solved:
        for k in ("yes", "no", "none"):
            assert getattr(fast, k) == pytest.approx(getattr(slow, k), abs=1e-13)
        assert fast.spins == pytest.approx(slow.spins, rel=1e-12, abs=1e-12)


def close_live(args, method=0, **kw):
    fast, slow = live.build(*args, method=method, **kw), live.build(*args, fast=False, **kw)
    assert (fast.states, fast.solved) == (slow.states, slow.solved)
    assert fast.never == pytest.approx(slow.never, abs=1e-13)
    # The LU's rounding can leave a far tail at or below zero, where it is
    # dropped: compare every final balance either path reports.
    keys = sorted(set(fast.final) | set(slow.final))
    assert [fast.final.get(k, 0.0) for k in keys] == pytest.approx([slow.final.get(k, 0.0) for k in keys], abs=1e-13)
    assert fast.bets == pytest.approx(slow.bets, rel=1e-10, abs=1e-12)
    assert fast.staked == pytest.approx(slow.staked, rel=1e-10, abs=1e-10)
    for k in (True, False):
        assert fast.watch_after_hit[k] == pytest.approx(slow.watch_after_hit[k], rel=1e-10, abs=1e-12)


@pytest.mark.parametrize("args", [
    (0.1, 100, 10, 100),
    (0.125, 100, 10, 100),       # the tie-rounding base unit
    (0.2, 23.39, 1, 3.4),        # the floor 19.990000000000002, compared unrounded
    (0.013, 5, 2, 4),            # payouts rounded balance by balance near a half cent
    (0.0001, 0.3, 0.03, 0.3),
    (0.01, 1000, 0.01, 1000),
    (10, 100, 20, 50),
    (0.1, 100, 0, 50),
    (0.1, 1000, 1000, 1000),     # more run starts than the dense solve takes
])
def test_offline_chain_compiled_matches_the_sparse_path(args):
    close_offline(args)


@pytest.mark.parametrize("args, kw", [
    ((0.01, [1, 2, 4], 50, 5, 50), {}),
    ((0.125, [1, 2], 100, 10, 100), {}),
    ((0.125, [1, 2], 6, 3, 6), {"depth": 3}),              # watching timed: hits by priming
    ((0.5, [1, 2, 3], 20, 5, 20), {"table_max": 1.0}),
    ((0.1, [0, 1], 2, 1, 2), {}),                          # a stake of 0.00: the same balance again
    ((0.004, [1], 100, 20, 50), {}),                       # never ends
    ((0.1, [1, 0], 3, 1, 3), {}),                          # the last stake 0.00: a lost run never ends
    ((0.3, [1, 2, 4], 10, 2, 8), {"depth": 5}),
    ((0.01, [1], 100, 100, 100), {}),                      # short moves, long sessions: the banded solve
    ((0.05, [1, 2], 30, 10, 30), {"depth": 2}),
])
@pytest.mark.parametrize("method", [1, 2, 3, 4], ids=["sweeps", "banded", "banded-reversed", "bicgstab"])
def test_live_chain_compiled_matches_the_sparse_path(args, kw, method):
    close_live(args, method=method, **kw)


# Chains past the size from which the elimination shifts each step's states,
# with sessions long enough for hundreds of sweeps.
LARGE = [
    (0.01, [1], 150, 40, 100),
    (0.01, [1, 2], 150, 50, 100),
    (0.01, [1, 2, 4], 100, 40, 80),
    (0.01, [1, 2, 4, 8], 60, 30, 50),
    (0.01, [1, 2, 3, 5, 8, 13], 30, 15, 25),
    (0.02, [1, 2], 100, 30, 60, None, 4),      # watching timed
    (0.01, [1, 0, 2], 60, 20, 50),             # a stake of 0.00 within the run
    (0.01, [1, 2, 0], 100, 30, 80),            # ... and at its end
]


@pytest.mark.parametrize("settings", LARGE)
def test_large_chains_agree_between_the_methods_within_their_stated_bounds(settings):
    base, prog, bal, goal, loss, *rest = settings
    banded = live.build(base, prog, bal, goal, loss, *rest, method=2)
    assert banded.status == compiled.SOLVED and banded.states > 10_000 and banded.bound < 1e-11
    for method in (0, 1, 4):
        c = live.build(base, prog, bal, goal, loss, *rest, method=method)
        assert (c.status, c.states, c.never) == (compiled.SOLVED, banded.states, banded.never)
        assert c.bound < 1e-11
        keys = set(c.final) | set(banded.final)
        worst = max(abs(c.final.get(k, 0.0) - banded.final.get(k, 0.0)) for k in keys)
        assert worst <= c.bound + banded.bound + 1e-15, method
        assert abs(math.fsum(c.final.values()) - 1) <= c.bound + 1e-15
        assert c.bets == pytest.approx(banded.bets, rel=1e-10)
        assert c.staked == pytest.approx(banded.staked, rel=1e-10)


@pytest.mark.parametrize("settings", [s for s in LARGE if len(s[1]) <= 3])
def test_the_shifted_elimination_matches_the_sparse_path(settings):
    base, prog, bal, goal, loss, *rest = settings
    close_live((base, prog, bal, goal, loss), method=2, **dict(zip(("table_max", "depth"), rest)))


# Chains long enough for the elimination's rows to settle and repeat those of
# the balance before (four and six steps settle some 26,000 rows from the goal).
REPEATING = [
    (0.01, [1], 150, 40, 100),
    (0.01, [1, 2], 150, 50, 100),
    (0.01, [1, 2, 4], 300, 100, 200),
    (0.01, [1, 2, 4, 8], 300, 150, 250),
    (0.01, [1, 2, 3, 5, 8, 13], 200, 100, 150),
    (0.02, [1, 2], 200, 60, 150, None, 4),     # watching timed
    (0.01, [1, 0, 2], 200, 60, 150),           # a stake of 0.00 within the run
    (0.01, [1, 2, 0], 200, 60, 150),           # ... and at its end
    (0.01, [1, 2, 4], 300, 100, 200, 0.03),    # the table takes the first two stakes only: short sessions
]


@pytest.mark.parametrize("settings", REPEATING)
def test_the_elimination_taking_repeated_rows_gives_the_whole_eliminations_figures_to_the_last_bit(settings):
    base, prog, bal, goal, loss, *rest = settings
    p = live.prepare(base, prog, bal, goal, loss, *rest)
    taken, whole = compiled.live(*p.description, live.WORK, 2), compiled.live(*p.description, live.WORK, -2)
    assert taken.status == compiled.SOLVED and taken.bound < 1e-11
    assert taken._replace(work=0) == whole._replace(work=0)
    if whole.work > 1e6:     # the rows repeated: less work than reducing each in full
        assert taken.work < 0.8 * whole.work


def test_a_chain_too_wide_to_keep_its_whole_band_is_eliminated_and_agrees_with_the_iteration():
    # Every row of its band kept would take 1.6 times the elimination's
    # memory; its rows repeat once they settle, and those share theirs.
    args = (0.01, [5, 6, 7, 8], 1000, 500, 500)
    chosen, iterated = live.build(*args), live.build(*args, method=4)
    assert chosen.status == iterated.status == compiled.SOLVED and chosen.states > 390_000
    assert chosen.sweeps == 0 and chosen.bound < 1e-11 and iterated.bound < 1e-11
    worst = max(abs(chosen.final.get(k, 0.0) - iterated.final.get(k, 0.0)) for k in set(chosen.final) | set(iterated.final))
    assert worst <= chosen.bound + iterated.bound + 1e-15
    assert chosen.bets == pytest.approx(iterated.bets, rel=1e-10)


def test_a_player_waiting_gets_a_chain_whose_elimination_finishes_sooner_than_expected():
    # Its elimination is expected to cost a little more than the wait allows,
    # and costs less (its rows repeat): raced against the iteration instead of
    # left out, it finishes within the work allowed.
    c = live.build(0.01, [5, 6, 7, 8], 1000, 500, 500, interactive=True)
    assert c.status == compiled.SOLVED and c.sweeps == 0 and c.states > 390_000


@settings(max_examples=60, deadline=None)
@given(unit=st.sampled_from([0.005, 0.01, 0.05, 0.07, 0.1, 0.125, 0.135, 0.5, 1.0]),
       progression=st.lists(st.sampled_from([0, 1, 1.5, 2, 3, 4]), min_size=1, max_size=4),
       balance=st.integers(1, 30), goal=st.integers(-1, 10), loss=st.integers(0, 30),
       table=st.sampled_from([None, 0.5, 2.0]), wait=st.integers(0, 3), method=st.sampled_from([1, 2, 3, 4]))
def test_live_chain_compiled_matches_the_sparse_path_on_random_settings(unit, progression, balance, goal, loss,
                                                                       table, wait, method):
    close_live((unit, progression, balance, goal, loss), method=method, table_max=table,
               depth=wait + 1 if wait else None, max_states=60_000)


@settings(max_examples=40, deadline=None)
@given(unit=st.sampled_from([0.01, 0.013, 0.05, 0.1, 0.125, 0.425, 1.0]),
       balance=st.sampled_from([2, 5, 23.39, 40]), goal=st.integers(0, 8), loss=st.sampled_from([1, 3.4, 20, 40]))
def test_offline_chain_compiled_matches_the_sparse_path_on_random_settings(unit, balance, goal, loss):
    close_offline((unit, balance, goal, loss))


def test_the_live_solve_stops_with_less_than_its_bound_unaccounted_for():
    c = live.build(0.125, [1, 2], 100, 10, 100)
    assert sum(c.final.values()) + c.never == pytest.approx(1.0, abs=2e-14)


def test_interactive_use_reports_a_slow_chain_unsolved_instead_of_waiting(monkeypatch):
    # Bounded by the work allowed, not by a clock: bench/bench_odds.py shows how long it takes.
    from simhost.exact import live_odds
    assert live_odds(0.01, [1, 2, 4], 1000, 40, 500, interactive=True).solved
    monkeypatch.setattr(live, "INTERACTIVE_WORK", 1e6)
    r = live_odds(0.01, [1, 2, 4], 1000, 40, 500, interactive=True)
    assert not r.solved and r.states > 100_000 and "while you wait" in r.notes[0]
    assert live_odds(0.01, [1, 2, 4], 1000, 40, 500).solved                # the commands' bound is larger


# --- The compiled chains' contract --------------------------------------------

# start, floor, goal, step, lo, hi, depth, bets, payouts, fits, allowed, wait_depth
GOOD = (1000, 500, 1200, 1, -500, 200, 2, (13, 26), (36, 72), (513, 526), (True, True), 0)


def with_items(**changes):
    names = ("start", "floor", "goal", "step", "lo", "hi", "depth", "bets", "payouts", "fits", "allowed",
             "wait_depth")
    d = dict(zip(names, GOOD))
    d.update(changes)
    return tuple(d[n] for n in names)


def test_a_good_description_is_solved_within_its_bound():
    r = compiled.live(*GOOD, 1e9)
    assert r.status == compiled.SOLVED and r.solved
    assert 0 <= r.bound < 1e-12
    assert abs(1 - sum(p for _, p in r.final) - r.never) <= r.bound + 1e-15


@pytest.mark.parametrize("changes", [
    dict(bets=(), payouts=(), fits=(), allowed=()),       # no step
    dict(payouts=(36,)),                                  # steps of different lengths
    dict(step=0),
    dict(step=-1),
    dict(lo=5, hi=5),                                     # an empty lattice
    dict(depth=1),                                        # fewer positions than steps
    dict(wait_depth=-1),
    dict(bets=(13, -26)),                                 # a negative stake
    dict(step=2),                                         # the stakes are off the lattice
    dict(lo=-10),                                         # moves land below the lattice
    dict(hi=100),                                         # ... or above it
    dict(start=10**14),                                   # amounts outside the exact range
    dict(goal=-10**15),
    dict(lo=-(2**62), hi=2**62),                          # a lattice whose size overflows
    dict(depth=2**30, lo=-2, hi=2),                       # ... once multiplied by the depth
])
def test_an_inconsistent_or_out_of_range_description_is_invalid_input(changes):
    r = compiled.live(*with_items(**changes), 1e9)
    assert r.status == compiled.INVALID_INPUT and not r.solved and r.final == []


@pytest.mark.parametrize("args, message", [
    (GOOD, r"live\(\) takes from 13 to 14 arguments \(12 given\)"),
    (GOOD + (1e9, 0, 0), r"live\(\) takes from 13 to 14 arguments \(15 given\)"),
])
def test_the_argument_count_is_named_as_it_is(args, message):
    with pytest.raises(TypeError, match=message):
        _chains.live(*args)


@pytest.mark.parametrize("call, error", [
    (lambda: _chains.live(*GOOD, -1.0), ValueError),
    (lambda: _chains.live(*GOOD, float("nan")), ValueError),
    (lambda: _chains.live(*GOOD, 1e9, 5), ValueError),
    (lambda: _chains.live(*with_items(start="x"), 1e9), TypeError),
    (lambda: _chains.live(*with_items(depth=2**40), 1e9), OverflowError),
    (lambda: _chains.live_many([GOOD[:11]], 1e9), ValueError),
    (lambda: _chains.live_many([GOOD], 1e9, -1), ValueError),
])
def test_bad_arguments_raise_the_interpreters_errors(call, error):
    with pytest.raises(error):
        call()


def test_a_solve_out_of_work_says_so_and_gives_no_figures():
    args = (0.01, [1, 2, 4], 200, 20, 100)
    short = live.build(*args, work=1e5)
    assert (short.solved, short.status, short.final) == (False, compiled.OUT_OF_WORK, {})
    full = live.build(*args)
    assert full.solved and full.status == compiled.SOLVED and full.bound < 1e-12


@pytest.mark.parametrize("method", [1, 2, 3, 4], ids=["sweeps", "banded", "banded-reversed", "bicgstab"])
@pytest.mark.parametrize("args, table_max", [
    ((0.3, [1, 2, 4], 10, 2, 8), None),
    ((0.5, [1, 2, 3], 20, 5, 20), 1.0),
    ((0.07, [1, 3], 3.3, 1.1, 3.3), None),
])
def test_every_probability_is_within_the_stated_bound_of_the_exact_one(args, table_max, method):
    import model_odds
    exact, _ = model_odds.live(*args, table_max=table_max)
    c = live.build(*args, table_max=table_max, method=method)
    assert c.status == compiled.SOLVED
    for balance, p in exact.items():
        assert abs(c.final.get(round(balance * 100), 0.0) - float(p)) <= c.bound + 4e-16


MANY = [
    (0.01, [1, 2, 4], 50, 5, 50),
    (0.125, [1, 2], 6, 3, 6, None, 3),        # watching timed
    (0.5, [1, 2, 3], 20, 5, 20, 1.0),          # a table limit
    (10, [1], 100, 20, 50),                    # ends before the first bet
    (0.1, [1], 100, -5, 50),                   # the goal is reached at the start
    (0.004, [1], 100, 20, 50),                 # never ends
    (0.01, [1], 100, 100, 100),
]


@pytest.mark.parametrize("threads", [1, 2, 0])
def test_many_chains_at_once_give_each_chains_own_figures_in_order(threads):
    together = live.build_many(MANY, threads=threads)
    for settings, got in zip(MANY, together, strict=True):
        base, prog, bal, goal, loss, *rest = settings
        alone = live.build(base, prog, bal, goal, loss, *rest)
        assert (got.states, got.solved, got.status, got.never) == (alone.states, alone.solved, alone.status,
                                                                   alone.never)
        assert got.final == pytest.approx(alone.final, abs=1e-14)
        assert got.bets == pytest.approx(alone.bets, rel=1e-12, abs=1e-12)
        if got.sweeps == alone.sweeps == 0:     # both by the elimination: the same figures to the last bit
            assert (got.final, got.bets, got.staked) == (alone.final, alone.bets, alone.staked)


def test_many_chains_report_each_ones_own_status():
    slow = live.prepare(0.01, [1, 2, 4], 200, 20, 100).description
    out = compiled.live_many([GOOD, with_items(step=0), slow], 1e7, 2)
    assert [r.status for r in out] == [compiled.SOLVED, compiled.INVALID_INPUT, compiled.OUT_OF_WORK]
