"""The strategy's state followed from the table's results, against the
plain-Python model of the strategy on the same results: every betting
window's booked balance and stake, the sector each bet went on, and the
balance graph handed over at the end."""
import datetime
import os
import random
import types
from array import array

from hypothesis import given, settings, strategies as st

import model_session
from fakehost import FakeClock, FakeHost, FakeWindow
from simhost.base.sectors import CENTRE
from simhost.session.tracker import Tracker


class TableClosed(Exception):
    pass


def model_session_on(results, sectors, progression, wait, base_unit, balance, goal, max_loss, table_max):
    """The model against a host that opens every window and deals `results`."""
    log = []
    dealt = iter(results)

    def result_check(*args):
        try:
            return next(dealt)
        except StopIteration:
            raise TableClosed from None
    host = FakeHost(log, is_light=False, can_I_bet=True, bet_time_closed=True, result_check=result_check,
                    max_bets=[table_max, 10**9], optimize_bet_placement="Old way",
                    find_best_combination={0.01: 1}, get_base_units=[0.01], format_time="0:00:00")
    graph = types.ModuleType("Live_Graph")
    graph.LiveGraph = lambda *args: FakeWindow(log, *args)
    ns = types.SimpleNamespace(Rotamo=host.module, Live_Graph=graph, time=FakeClock(log).as_module(),
                               datetime=datetime.datetime, os=os)
    try:
        model_session.orvanta_strategy(ns, "Simulated", "t", "EUR", base_unit, balance, goal, max_loss,
                                       [sectors, progression, wait], "a@b.c", "v", True)
        ended = True
    except TableClosed:
        ended = False
    windows, centres, saved = [], [], []
    for entry in log:
        name, args = entry[0], entry[1]
        if name == "update_graph":
            windows.append((args[1][-1], args[2][-1], args[3]))
        elif name == "click_on_the_wheel":
            centres.append(args[2])
        elif name == "save_balance":
            saved.append(list(args[0]))
    windows.pop(0)           # the set-up's point
    windows.pop()            # the closing point after the loop, or the window whose result never came
    return windows, centres, saved, ended


def tracked(results, sectors, progression, wait, base_unit, balance, goal, max_loss, table_max):
    t = Tracker(sectors, progression, wait, base_unit, balance, goal, max_loss, table_max)
    windows, centres = [], []
    for r in results:
        if t.ended or t.stop_before_bet():
            break
        before = t.balance
        s = t.spin(r)
        windows.append((s.number - 1, before, s.bet if s.action == "bet" else 0.0))
        if s.action == "bet":
            centres.append(CENTRE[s.sector])
    return t, windows, centres


settings_ = st.fixed_dictionaries(dict(
    sectors=st.lists(st.integers(1, 6), min_size=1, max_size=4),
    progression=st.lists(st.sampled_from([1.0, 2.0, 3.0, 0.5, 1.5, 4.0, 0.0, 1.25]), min_size=1, max_size=5),
    wait=st.integers(0, 4),
    base_unit=st.sampled_from([0.1, 0.5, 1.0, 0.25, 0.07, 0.015, 0.125, 2.0, 1e-9]),
    balance=st.sampled_from([100.0, 50.0, 37.125, 20.0, 0.0, 0.004]),
    goal=st.sampled_from([0.0, 5.0, 10.0, 2.675, 30.0]),
    max_loss=st.sampled_from([0.0, 10.0, 20.0, 7.005, 50.0]),
    table_max=st.sampled_from([100.0, 1.0, 0.3]),
))


@settings(max_examples=150, deadline=None)
@given(settings_, st.integers(0, 2**32))
def test_the_tracker_follows_the_model_window_by_window(s, seed):
    rng = random.Random(seed)
    results = [rng.randrange(37) for _ in range(400)]
    windows, centres, saved, ended = model_session_on(results, **s)
    t, seen, seen_centres = tracked(results, **s)
    assert seen == windows
    if not ended:            # the window whose result never came may have held a bet
        assert len(centres) - len(seen_centres) in (0, 1)
        centres = centres[:len(seen_centres)]
    assert seen_centres == centres
    assert bool(t.ended or t.stop_before_bet()) == ended
    if ended:
        assert list(map(list, t.series())) == saved
    # The whole run in one go reaches the same state as pass by pass.
    bulk = Tracker(s["sectors"], s["progression"], s["wait"], s["base_unit"], s["balance"], s["goal"],
                   s["max_loss"], s["table_max"])
    assert bulk.follow(results) == t.reads
    state = lambda x: (x.series(), x.balance, x.bets, x.step_idx, x.miss, x.primed, x.betting, x.active)  # noqa: E731
    assert repr(state(bulk)) == repr(state(t))    # to the sign of a zero
    # A stop due before the bet after the last result is found by the next pass's check, as pass by pass.
    assert bool(bulk.ended or bulk.stop_before_bet()) == ended


def test_primed_sectors_and_miss_counts_after_each_result():
    # Sector 1 is 24 .. 29 around 14, sector 3 is 34 .. 5 around 11; 0 is in neither.
    t = Tracker([1, 3], [1.0, 2.0], 2, 0.1, 100.0, 20.0, 50.0)
    seen = []
    for r in (0, 14, 0, 0, 11, 0):
        s = t.spin(r)
        seen.append((dict(t.miss), t.primed_sectors(), s.action, s.activated))
    assert seen == [
        ({1: 1, 3: 1}, [], "watch", None),
        ({1: 0, 3: 2}, [3], "watch", None),
        ({1: 1, 3: 3}, [3], "watch", None),
        ({1: 2, 3: 4}, [1, 3], "watch", None),
        ({1: 3, 3: 0}, [1], "watch", 3),       # the primed hit makes sector 3 the one to bet on
        ({1: 4, 3: 1}, [1], "bet", None),      # its first bet, at step 1, missed
    ]
    assert (t.step_idx, t.balance) == (1, 98.7)


@settings(max_examples=100, deadline=None)
@given(settings_, st.lists(st.one_of(st.integers(-3, 40), st.sampled_from([14.0, 0.5, "7", "x", None, True, 2**70])),
                           min_size=1, max_size=300))
def test_following_in_one_go_reads_any_result_as_pass_by_pass_does(s, results):
    # Results past the wheel, readings that are no integers and repeated
    # sectors (in the settings) as well: the bulk follow and spin() agree.
    args = (s["sectors"], s["progression"], s["wait"], s["base_unit"], s["balance"], s["goal"], s["max_loss"],
            s["table_max"])
    t, _, _ = tracked(results, *args)
    bulk = Tracker(*args)
    assert bulk.follow(results) == t.reads
    state = lambda x: (x.series(), x.balance, x.bets, x.step_idx, x.miss, x.primed, x.betting, x.active)  # noqa: E731
    assert repr(state(bulk)) == repr(state(t))


still_settings = st.fixed_dictionaries(dict(
    sectors=st.lists(st.integers(1, 6), min_size=1, max_size=6),
    progression=st.lists(st.sampled_from([1.0, 2.0, 0.0, 3.0]), min_size=1, max_size=4),
    wait=st.integers(0, 9),
    base_unit=st.sampled_from([1e-9, 0.001, 0.004]),      # every stake rounds to 0.00
    balance=st.sampled_from([100.0, 0.004, 7.0]),
    goal=st.sampled_from([0.0, 5.0, 1e6]),
    max_loss=st.sampled_from([0.0, 99.0, 100.0]),
    table_max=st.sampled_from([100.0, 0.0, None]),
))


@settings(max_examples=150, deadline=None)
@given(still_settings, st.integers(0, 2**32), st.lists(st.integers(0, 3000), max_size=3),
       st.sampled_from([list, tuple, iter, "array"]))
def test_a_session_whose_balance_cannot_move_is_followed_in_one_go_as_pass_by_pass(s, seed, cuts, form):
    # Long runs of such sessions are what the table closes on: followed in
    # pieces, of any kind of sequence, the state is the one spin() reaches.
    rng = random.Random(seed)
    results = [rng.randrange(37) for _ in range(3000)]
    for i in rng.sample(range(3000), rng.randrange(4)):
        results[i] = rng.choice([-1, 37, 300, 2**70])
    args = [s[k] for k in ("sectors", "progression", "wait", "base_unit", "balance", "goal", "max_loss",
                           "table_max")]
    t, _, _ = tracked(results, *args)
    bulk = Tracker(*args)
    cuts = sorted(cuts)
    for a, b in zip([0, *cuts], [*cuts, len(results)]):
        piece = results[a:b]
        if form == "array":     # machine integers, where they hold every result
            bulk.follow(array("q", piece) if max(map(abs, piece), default=0) < 2**63 else piece)
        else:
            bulk.follow(form(piece))
    state = lambda x: (x.series(), x.balance, x.bets, x.step_idx, x.miss, x.primed, x.betting, x.active)  # noqa: E731
    assert repr(state(bulk)) == repr(state(t)) and bulk.reads == t.reads
    assert bulk.ended == (t.ended or t.stop_before_bet())
