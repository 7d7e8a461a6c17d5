"""Why a session ended: the reason worked out from what the real strategy left
at the simulated table, for each of its five stops and for sessions that
reached none."""
import pytest
from hypothesis import given, settings, strategies as st

import playing
from simhost.session import outcome, session, tracker
from simhost.casino.catalogue import TABLES, to_amount


def play(tmp_path, **kw):
    kw.setdefault("seed", 3)
    result, _ = playing.run(data_dir=str(tmp_path), graph=False, **kw)
    opts = result.options
    limits = outcome.Limits.of(opts.balance, opts.goal, opts.max_loss,
                               to_amount(TABLES[opts.table].max_number))
    return result, limits, result.table.ledger.results()


def headline(tmp_path, **kw):
    return play(tmp_path, **kw)[0].headline


@pytest.mark.parametrize("options, expected", [
    # 1. The stake on one number is above the table's limit: before the first bet, and later.
    (dict(base_unit=1000),
     "Tied — no bet was placed: the first stake 13,000.00 (1,000.00 per number) is above the "
     "table's limit of 100.00 per number"),
    (dict(base_unit=1, progression=[1, 200], balance=10000, goal=1000, max_loss=5000, results=[0]),
     "Table Limit — the next stake 2,600.00 (200.00 per number) is above the table's limit of "
     "100.00 per number"),
    # 2. The next bet would take the balance below the floor.
    (dict(base_unit=0.1, max_loss=2, results=[0, 0]),
     "Table Limit — the next stake 1.30 would take the balance 98.70 below the floor 98.00"),
    (dict(base_unit=0.1, max_loss=0),
     "Tied — no bet was placed: the first stake 1.30 would take the balance 100.00 below the floor 100.00"),
    # A win and two losses bring the balance back to the start, one step up the progression.
    (dict(base_unit=1, progression=[13, 10, 50], balance=1000, goal=500, max_loss=300, results=[14, 0, 0]),
     "Tied — the next stake 650.00 would take the balance 1,000.00 below the floor 700.00; "
     "the balance is back at the start, 1,000.00"),
    # 3. The goal line is reached at the check before a bet.
    (dict(goal=0),
     "Won — no bet was needed: the balance 100.00 is at the goal line 100.00"),
    # 4. Below the floor after a pass (a loss limit below zero puts the floor above the start).
    (dict(max_loss=-5, wait=2),
     "Lost — no bet was placed: the balance 100.00 is below the floor 105.00"),
    # 5. The goal line is reached after a pass.
    (dict(base_unit=1, results=[14]),
     "Won — the balance 123.00 reached the goal line 120.00"),
    # The table closes before any stop: every stake rounds to 0.00.
    (dict(base_unit=0.001, max_spins=5),
     "Table closed — the table closed after 5 spins, before the strategy reached any of its "
     "stops (goal line 120.00, floor 50.00); every stake rounds to 0.00, so the balance cannot move; "
     "the last result, 30, came as the table closed and the strategy never read it: the record books it "
     "by the strategy's rules"),
    # A loss limit equal to the first bet: that bet lands on the floor, which it may.
    (dict(goal=0, max_loss=1.3),
     "Won — no bet was needed: the balance 100.00 is at the goal line 100.00"),
    (dict(goal=2, max_loss=1.3, results=[14]),
     "Won — the balance 102.30 reached the goal line 102.00"),
    (dict(goal=2, max_loss=1.3, results=[0]),
     "Table Limit — the next stake 1.30 would take the balance 98.70 below the floor 98.70"),
])
def test_each_stop_is_named_with_its_reason(tmp_path, options, expected):
    assert headline(tmp_path, **options) == expected


def test_an_interrupted_session_says_who_stopped_it_and_where_it_stood():
    limits = outcome.Limits.of(50, 10, 25, 100.0)
    pos = outcome.follow([2, 5], [1, 2], 2, 0.1, limits, [0, 7, 14, 3])
    assert outcome.headline("interrupted", outcome.unfinished("interrupted", limits, pos, 4)) == (
        "Interrupted — the player stopped the session after 4 spins (goal line 60.00, floor 25.00); "
        "no bet was placed")


@pytest.mark.parametrize("outcome_, results, booked, expected", [
    # The followed balance is the booked one: the reason names the stop it found.
    ("Won", [14], 123.0, "Won — the balance 123.00 reached the goal line 120.00"),
    # It is not: the followed position is someone else's, only the booked balance is said.
    ("Won", [14], 121.0, "Won — the balance reached the goal line 120.00"),
    ("Table Limit", [0, 0], 55.55,
     "Table Limit — the strategy stopped before its next bet: that stake was above the table's "
     "limit of 100.00 per number or would have taken the balance below the floor 50.00"),
])
def test_the_reason_rests_on_the_booked_balance(outcome_, results, booked, expected):
    limits = outcome.Limits.of(100, 20, 50, 100.0)
    assert outcome.explain(outcome_, ([1], [1.0], 0), 1, limits, results, booked_balance=booked) == expected


@settings(max_examples=40, deadline=None)
@given(sectors=st.lists(st.integers(1, 6), min_size=1, max_size=3),
       progression=st.lists(st.sampled_from([1.0, 1.0, 2.0, 3.0, 0.5]), min_size=1, max_size=5),
       wait=st.integers(0, 4), unit=st.sampled_from([0.1, 0.2, 0.5, 1.0]),
       goal=st.sampled_from([0, 5, 20]), loss=st.sampled_from([0, 5, 25]),
       table=st.sampled_from(sorted(TABLES)), seed=st.integers(0, 10**6))
def test_the_replay_books_the_same_balance_as_the_strategy_and_finds_its_stop(
        tmp_path_factory, sectors, progression, wait, unit, goal, loss, table, seed):
    result, limits, results = play(tmp_path_factory.mktemp("s"), sectors=sectors, progression=progression,
                                   wait=wait, base_unit=unit, goal=goal, max_loss=loss, balance=50,
                                   table=table, seed=seed)
    pos = outcome.follow(sectors, progression, wait, unit, limits, results)
    assert pos.balance == result.record.balance
    kind = outcome.stop(limits, pos)
    # The strategy's outcome is the balance's; the stop found must agree with it.
    assert kind is not None
    if result.record.outcome == "Lost":
        assert kind == "below floor"
    if kind in ("goal", "goal before bet"):
        assert result.record.outcome == "Won"


def test_a_session_the_table_closed_is_read_once_to_its_last_dealt_result(tmp_path, monkeypatch):
    passes = []
    follow = tracker.Tracker.follow
    monkeypatch.setattr(tracker.Tracker, "follow", lambda self, results: passes.append(1) or follow(self, results))
    monkeypatch.setattr(tracker.Tracker, "spin", None)
    # The table dealt 4 results; the strategy read 3 before it closed. The record books all 4.
    result, limits, results = play(tmp_path, base_unit=1, goal=900, max_loss=99, max_spins=4, seed=11)
    assert passes == [1]         # the record and the headline from one pass
    monkeypatch.undo()
    pos = outcome.follow([1], [1.0], 0, 1, limits, results)
    assert len(results) == 4 and pos.bets == 4
    assert result.reading.position == pos and result.record.balance == pos.balance == result.balances[-1]
    assert result.headline.endswith(f"; the last result, {results[-1]}, came as the table closed and the "
                                    "strategy never read it: the record books it by the strategy's rules")
