"""Whole live sessions against the scripted host: the exact conversation.

Each expected log is written out from the rules of play, pass by pass, with a
few builders for the chunks every pass repeats.
"""
import datetime
import types

import pytest

import Orvanta

C, T, CUR, V = "c", "t", "USD", "v"
CT = (C, T)
LABEL = "Orvanta (Multi-Sector)"
ICON = "assets/Rotamo_logo.ico"
SENDER = "support@example.com"


@pytest.fixture
def table(host, monkeypatch):
    """A table that accepts every bet and closes every spin at once."""
    host.answers.update(
        is_light=False, can_I_bet=True, bet_time_closed=True, max_bets=[5],
        optimize_bet_placement="Old way", find_best_combination={0.5: 1},
        get_base_units=[0.5, 0.1, 1], format_time=lambda s: f"{s}s",
    )
    monkeypatch.setattr(Orvanta, "datetime",
                        types.SimpleNamespace(now=lambda: datetime.datetime(2025, 3, 5, 23, 59)))
    return host


def play(base_unit, initial, goal, max_loss, number, live=True, casino=C):
    return Orvanta.Orvanta_Strategy(casino, T, CUR, base_unit, initial, goal, max_loss, number, "to@x", V, live)


def elapsed(log, start=1_000_000.0):
    """Whole seconds on the fake clock after the sleeps in the log."""
    now = start
    for entry in log:
        if entry[0] == "sleep":
            now += entry[1][0]
    return int(now - start)


# --- Builders for the chunks of a pass ---------------------------------------

def opening(initial, live=True):
    log = [("is_light", CT), ("adjust_length_section", (C, T, 13))]
    if live:
        log += [("LiveGraph", ("Live Stats", LABEL, ICON, initial)),
                ("update_graph", (LABEL, [0], [initial], 0)), ("keep_alive", ())]
    return log


def point(xs, ys, stake):
    return [("can_I_bet", CT), ("update_graph", (LABEL, xs, ys, stake)), ("keep_alive", ())]


def dummy(balance, initial, chip=0.1):
    return [("get_base_units", (C, T, CUR)), ("click_at_base_unit", (C, T, CUR, chip, balance, initial, V)),
            ("click_on_black", CT), ("sleep", (0.1,)), ("click_at_undo", (C, T, balance, initial))]


def result():
    return [("bet_time_closed", CT), ("sleep", (0.2,)), ("can_I_bet", CT), ("result_check", (C, T, 1))]


def old_way(amount, per_number, center, balance, initial, chips=((0.5, 1),)):
    log = [("optimize_bet_placement", (C, T, CUR, 13, amount, V)),
           ("find_best_combination", (C, T, CUR, per_number, V))]
    for chip, count in chips:
        log.append(("click_at_base_unit", (C, T, CUR, chip, balance, initial, V)))
        log += [("click_on_the_wheel", (C, T, center)), ("sleep", (0.05,))] * count
    return log


def ending(log, xs, ys, base_unit, initial, goal, outcome, live=True):
    """The session end after `log`: last point, record, report, window loop."""
    tail = [("update_graph", (LABEL, xs, ys, 0)), ("keep_alive", ())] if live else []
    total = f"{elapsed(log)}s"
    tail += [("format_time", (elapsed(log),)), ("save_balance", (xs,)), ("save_balance", (ys,)),
             ("save_data", (["05/03/2025", C, "Orvanta", base_unit, initial, goal, ys[-1], outcome, total],)),
             ("send_email", (C, T, "to@x", outcome, CUR, base_unit, initial, ys[-1], goal, total, "Orvanta"),
              {"from_addr": SENDER})]
    if live:
        tail.append(("run", ()))
    return log + tail


def same(actual, expected):
    # repr keeps int/float and list/tuple apart.
    assert repr(actual) == repr(expected)


# --- Scenarios ----------------------------------------------------------------

def test_wait_zero_bets_first_sector_walks_and_caps_progression_and_wins(table, log):
    # Sector 3 (centre 11) from the first pass; sector 1 is never bet on.
    table.answers["result_check"] = iter([14, 14, 11, 5])
    assert play(1, 100, 30, 1000, [[3, 1], [1, 2], 0]) is None
    exp = opening(100)
    exp += [("max_bets", CT)] + point([0], [100], 13.0) + old_way(13.0, 1.0, 11, 100, 100) + result()
    exp += [("max_bets", CT)] + point([0, 1], [100, 87.0], 26.0) + old_way(26.0, 2.0, 11, 87.0, 100) + result()
    # Capped at the last step.
    exp += [("max_bets", CT)] + point([0, 1, 2], [100, 87.0, 61.0], 26.0) + old_way(26.0, 2.0, 11, 61.0, 100)
    exp += result()
    # The hit pays 36 x 2.0 and returns to step 1; the next hit reaches the goal line.
    exp += [("max_bets", CT)] + point([0, 1, 2, 3], [100, 87.0, 61.0, 107.0], 13.0)
    exp += old_way(13.0, 1.0, 11, 107.0, 100) + result()
    same(log, ending(exp, [0, 1, 2, 3, 4], [100, 87.0, 61.0, 107.0, 130.0], 1, 100, 30, "Won"))


def test_priming_activation_and_return_to_watching_across_overlapping_sectors(table, log):
    # 14 misses both sectors and primes them; 32 lies in both: sector 4 comes
    # first and is bet on, sector 2 stays primed. 12 hits primed sector 2
    # while betting on 4 (a loss for 4), 21 hits 4: back to watching, where the
    # next 12 activates sector 2, whose hit on 0 ends exactly on the goal line.
    table.answers.update(result_check=iter([14, 32, 12, 21, 12, 0]))
    table.answers["optimize_bet_placement"] = iter(["plan?", ([1, 0], [0, 1])] * 3)
    play(0.1, 50.0, 7.9, 20, [[4, 2], [1, 3], 1])

    def placed(amount, center, balance):
        return [("optimize_bet_placement", (C, T, CUR, 13, amount, V))] * 2 + [
            ("click_at_base_unit", (C, T, CUR, 1, balance, 50.0, V)), ("click_on_the_wheel", (C, T, center)),
            ("sleep", (0.05,)), ("sleep", (0.2,)), ("click_at_double", (C, T, 50.0, V))]

    exp = opening(50.0)
    exp += point([0], [50.0], 0.0) + dummy(50.0, 50.0) + result()
    exp += point([0, 1], [50.0, 50.0], 0.0) + dummy(50.0, 50.0) + result()
    exp += [("max_bets", CT)] + point([0, 1, 2], [50.0, 50.0, 50.0], 1.3) + placed(1.3, 21, 50.0) + result()
    exp += [("max_bets", CT)] + point([0, 1, 2, 3], [50.0, 50.0, 50.0, 48.7], 3.9) + placed(3.9, 21, 48.7)
    exp += result()
    exp += point([0, 1, 2, 3, 4], [50.0, 50.0, 50.0, 48.7, 55.6], 0.0) + dummy(55.6, 50.0) + result()
    exp += [("max_bets", CT)] + point([0, 1, 2, 3, 4, 5], [50.0, 50.0, 50.0, 48.7, 55.6, 55.6], 1.3)
    exp += placed(1.3, 32, 55.6) + result()
    same(log, ending(exp, [0, 1, 2, 3, 4, 5, 6], [50.0, 50.0, 50.0, 48.7, 55.6, 55.6, 57.9], 0.1, 50.0, 7.9,
                     "Won"))


def test_sector_listed_twice_is_primed_by_a_single_miss(table, log):
    # The counter of a doubled sector moves by 2 per miss: one 32 primes
    # sector 1 at a wait of 2, and the following 14 activates it.
    table.answers.update(result_check=iter([32, 14, 14]), max_bets=[0.05])
    play(0.1, 10, 5, 5, [[1, 1], [1], 2], live=False)
    exp = opening(10, live=False)
    exp += [("can_I_bet", CT)] + dummy(10, 10) + result()
    exp += [("can_I_bet", CT)] + dummy(10, 10) + result()
    exp += [("max_bets", CT)]  # 0.1 per number is above the table's 0.05: stop, balance untouched
    same(log, ending(exp, [0, 1, 2], [10, 10, 10], 0.1, 10, 5, "Tied", live=False))


@pytest.mark.parametrize("number, goal, max_loss, max_bets, results, outcome, last", [
    # Goal 0 while betting from the start: stop before the first bet.
    ([[1], [1], 0], 0, 20, [5], [], "Won", ([0], [100])),
    # Goal 0 while watching: one pass, then the goal check after it.
    ([[1], [1], 3], 0, 20, [5], [14], "Won", ([0, 1], [100, 100])),
    # A negative loss limit puts the floor above the balance.
    ([[1], [1], 3], 10, -5, [5], [14], "Lost", ([0, 1], [100, 100])),
    # The next bet (26) would cross the floor at 80: stop with 87 left.
    ([[1], [1, 2], 0], 10, 20, [5], [0], "Table Limit", ([0, 1], [100, 87.0])),
    # The second stake is above the table's maximum per number.
    ([[1], [1, 6], 0], 10, 50, [5], [0], "Table Limit", ([0, 1], [100, 87.0])),
])
def test_every_stop_ends_with_its_outcome(table, log, number, goal, max_loss, max_bets, results, outcome, last):
    table.answers.update(result_check=iter(results), max_bets=max_bets)
    play(1, 100, goal, max_loss, number, live=False)
    record = log[-2][1][0]
    assert record[7] == outcome and log[-1][1][3] == outcome
    assert ("save_balance", (last[0],)) in log and ("save_balance", (last[1],)) in log
    # Graph points always pair up; the last x is the number of results read.
    assert last[0][-1] == sum(1 for e in log if e[0] == "result_check")


def test_outcome_uses_the_interpreters_equality(table, log):
    # No bet is placed, yet a NaN balance is not equal to itself: no tie.
    table.answers.update(max_bets=[0])
    play(1, float("nan"), 10, 10, [[1], [1], 0], live=False)
    assert log[-1][1][3] == log[-2][1][0][7] == "Table Limit"


def test_tied_when_stopped_back_on_the_initial_balance(table, log):
    # Multipliers 23 then 13: the hit on the second bet (36 x 1.3) wins back
    # exactly the 29.9 + 16.9 staked; the table's limit then stops play.
    table.answers.update(result_check=iter([0, 14]), max_bets=iter([[5], [5], [0]]))
    play(0.1, 100, 100, 50, [[1], [23, 13], 0], live=False)
    exp = opening(100, live=False)
    exp += [("max_bets", CT), ("can_I_bet", CT)] + old_way(29.9, 2.3, 14, 100, 100) + result()
    exp += [("max_bets", CT), ("can_I_bet", CT)] + old_way(16.9, 1.3, 14, 70.1, 100) + result()
    exp += [("max_bets", CT)]
    same(log, ending(exp, [0, 1, 2], [100, 70.1, 100.0], 0.1, 100, 100, "Tied", live=False))


def test_unsettled_bet_and_several_passes_in_one_open_window(table, log):
    # The window stays open for two passes before the spin closes: the same
    # stake is placed twice, only the last is settled, both points share x 0.
    table.answers.update(bet_time_closed=iter([False, True]), result_check=iter([0]),
                         max_bets=iter([[5], [5], [0]]))
    play(1, 100, 1000, 1000, [[1], [1], 0], live=False)
    exp = opening(100, live=False)
    exp += [("max_bets", CT), ("can_I_bet", CT)] + old_way(13.0, 1.0, 14, 100, 100) + [("bet_time_closed", CT)]
    exp += [("max_bets", CT), ("can_I_bet", CT)] + old_way(13.0, 1.0, 14, 87.0, 100) + result()
    exp += [("max_bets", CT)]
    same(log, ending(exp, [0, 0, 1], [100, 87.0, 74.0], 1, 100, 1000, "Table Limit", live=False))


def test_window_closed_passes_record_nothing(table, log):
    # can_I_bet false: no point, no bet; a spin read afterwards still counts.
    table.answers.update(can_I_bet=iter([False, True, True]), result_check=iter([32]))
    play(1, 100, 0, 10, [[1], [1], 2], live=False)
    exp = opening(100, live=False) + [("can_I_bet", CT)] + result()
    same(log, ending(exp, [1], [100], 1, 100, 0, "Won", live=False))


# --- Placement ----------------------------------------------------------------

@pytest.mark.parametrize("casino, pause", [("Stake_us", 0.5), ("stake_us", 0.2), ("other", 0.2)])
def test_optimised_plan_clicks_chips_and_doubles(table, log, casino, pause):
    table.answers.update(optimize_bet_placement=iter(["x", ([1, 0, 0.2], [0, 2, 0])]),
                         result_check=iter([14]), max_bets=iter([[5], [0]]))
    play(1, 100, 1000, 1000, [[1], [1], 0], live=False, casino=casino)
    c = casino
    placement = [e for e in log if e[0] in ("optimize_bet_placement", "click_at_base_unit", "click_on_the_wheel",
                                            "click_at_double", "sleep")]
    same(placement, [
        ("optimize_bet_placement", (c, T, CUR, 13, 13.0, V)), ("optimize_bet_placement", (c, T, CUR, 13, 13.0, V)),
        ("click_at_base_unit", (c, T, CUR, 1, 100, 100, V)), ("click_on_the_wheel", (c, T, 14)), ("sleep", (0.05,)),
        ("sleep", (pause,)), ("click_at_double", (c, T, 100, V)),
        ("sleep", (pause,)), ("click_at_double", (c, T, 100, V)),
        ("click_at_base_unit", (c, T, CUR, 0.2, 100, 100, V)), ("click_on_the_wheel", (c, T, 14)), ("sleep", (0.05,)),
        ("sleep", (0.2,)),  # the wait for the result
    ])


def test_old_way_follows_the_combination_in_its_order(table, log):
    table.answers.update(find_best_combination={0.5: 2, 0.1: 0, 2: 1}, result_check=iter([14]),
                         max_bets=iter([[5], [0]]))
    play(0.1, 100, 1000, 1000, [[1], [1], 0], live=False)
    placement = [e for e in log if e[0] in ("optimize_bet_placement", "find_best_combination",
                                            "click_at_base_unit", "click_on_the_wheel")]
    same(placement, [
        ("optimize_bet_placement", (C, T, CUR, 13, 1.3, V)), ("find_best_combination", (C, T, CUR, 0.1, V)),
        ("click_at_base_unit", (C, T, CUR, 0.5, 100, 100, V)),
        ("click_on_the_wheel", (C, T, 14)), ("click_on_the_wheel", (C, T, 14)),
        ("click_at_base_unit", (C, T, CUR, 0.1, 100, 100, V)),  # a count of 0 selects, never clicks
        ("click_at_base_unit", (C, T, CUR, 2, 100, 100, V)), ("click_on_the_wheel", (C, T, 14)),
    ])


@pytest.mark.parametrize("plan, error", [
    (([1, 1, 1], [0, 1]), IndexError),      # doubles shorter than bets: fails at the missing one
    (([1], [1.5]), TypeError),              # a press count must be an integer
    (([1],), ValueError),                   # not a pair
    (None, TypeError),
])
def test_bad_plan_ends_the_call_without_report(table, log, plan, error):
    table.answers.update(optimize_bet_placement=plan, result_check=iter([14]))
    with pytest.raises(error):
        play(1, 100, 1000, 1000, [[1], [1], 0], live=False)
    names = [e[0] for e in log]
    assert "save_data" not in names and "send_email" not in names and "bet_time_closed" not in names
    if plan == ([1, 1, 1], [0, 1]):
        assert names.count("click_on_the_wheel") == 3  # the steps before stay on the table


# --- Dummy action -------------------------------------------------------------

def _raise(exc):
    def op(*args):
        raise exc
    return op


@pytest.mark.parametrize("answers, expected", [
    ({"get_base_units": []},
     [("get_base_units", (C, T, CUR)), ("click_at_base_unit", (C, T, CUR, 0.01, 100, 100, V)),
      ("click_on_black", CT), ("sleep", (0.1,)), ("click_at_undo", (C, T, 100, 100))]),
    ({"get_base_units": _raise(RuntimeError("screen"))}, [("get_base_units", (C, T, CUR))]),
    ({"get_base_units": [3, 2]}, [("get_base_units", (C, T, CUR)),
                                  ("click_at_base_unit", (C, T, CUR, 2, 100, 100, V)), ("click_on_black", CT),
                                  ("sleep", (0.1,)), ("click_at_undo", (C, T, 100, 100))]),
    ({"get_base_units": 5},  # min() of a number fails: the rest is skipped
     [("get_base_units", (C, T, CUR))]),
    ({"click_on_black": _raise(OSError("click"))},
     [("get_base_units", (C, T, CUR)), ("click_at_base_unit", (C, T, CUR, 0.1, 100, 100, V)),
      ("click_on_black", CT)]),
])
def test_dummy_action_swallows_ordinary_errors(table, log, answers, expected):
    table.answers.update(answers, result_check=iter([14]))
    play(1, 100, 0, 10, [[1], [1], 2], live=False)
    exp = opening(100, live=False) + [("can_I_bet", CT)] + expected + result()
    same(log, ending(exp, [0, 1], [100, 100], 1, 100, 0, "Won", live=False))


# --- Results, errors and interruptions ------------------------------------------

@pytest.mark.parametrize("reading", ["abc", None, [14], "14.0"])
def test_unreadable_result_is_a_loss_and_a_miss_everywhere(table, log, reading):
    # 14 would be a hit for sector 1; unreadable it is a loss (step 2 next)
    # and, read as -1, primes nothing that 14 would have reset.
    table.answers.update(result_check=iter([reading]), max_bets=iter([[5], [0]]))
    play(1, 100, 1000, 1000, [[1], [1, 3], 0], live=False)
    assert [e for e in log if e[0] == "save_balance"][1] == ("save_balance", ([100, 87.0],))


def test_readable_results_in_other_forms(table, log):
    # Whatever int() accepts is read: " 14 " and 14.9 are both 14, two hits.
    table.answers.update(result_check=iter([" 14 ", 14.9]), max_bets=iter([[5], [5], [0]]))
    play(1, 100, 1000, 1000, [[1], [1], 0], live=False)
    assert [e for e in log if e[0] == "save_balance"][1] == ("save_balance", ([100, 123.0, 146.0],))


@pytest.mark.parametrize("failing", ["bet_time_closed", "click_on_the_wheel", "result_check", "max_bets",
                                     "save_data", "adjust_length_section"])
def test_host_error_ends_the_call_at_once(table, log, failing):
    table.answers.update(result_check=iter([14]), max_bets=iter([[5], [0]]))
    table.answers[failing] = _raise(RuntimeError("host down"))
    with pytest.raises(RuntimeError, match="host down"):
        play(1, 100, 1000, 1000, [[1], [1], 0])
    assert log[-1][0] == failing
    assert not any(e[0] in ("send_email", "run") for e in log)


@pytest.mark.parametrize("where", ["result_check", "get_base_units", "click_at_undo", "is_light", "sleep 0.2",
                                   "sleep 0.1", "sleep 7", "sleep 0.05"])
def test_keyboard_interrupt_ends_the_call_wherever_raised(table, log, monkeypatch, where):
    table.answers.update(result_check=iter([14, 14, 14]), is_light=iter([True, False]))
    if where.startswith("sleep"):
        seconds = float(where.split()[1])
        real_sleep = table.clock.sleep

        def sleep(s):
            real_sleep(s)
            if s == seconds:
                raise KeyboardInterrupt
        clock = table.clock.as_module()
        clock.sleep = sleep
        monkeypatch.setattr(Orvanta, "time", clock)
        last = ("sleep", (seconds,))
    else:
        table.answers[where] = _raise(KeyboardInterrupt())
        last = where
    number = [[1], [1], 0] if where == "sleep 0.05" else [[1], [1], 1]
    with pytest.raises(KeyboardInterrupt):
        play(1, 100, 1000, 1000, number)
    assert log[-1] == last or log[-1][0] == last
