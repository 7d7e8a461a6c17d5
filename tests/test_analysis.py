"""Orvanta_Percentage and Orvanta_Optimal_Base_Unit: against the plain-Python
model on the same seed, their progress lines, the calls they make through the
namespace and the host, and their errors."""
import _thread
import math
import random
import signal
import sys
import threading
import time

import pytest

import model_analysis as model

PROBABILITY_LINE = "Please wait while calculating the probability ...\n"
OPTIMAL_LINE = "Please wait while calculating the optimal base unit ...\n"


def seeded(fn, seed, *args):
    random.seed(seed)
    return fn(*args), random.getstate()


# --- Orvanta_Percentage ---------------------------------------------------------


@pytest.mark.parametrize(
    "args",
    [
        (0.1, 100, 10, 100),  # the reference setting
        (1, 100, 10, 50),
        (2, 100.0, 10, 50.0),
        (0.5, 20.0, 3.3, 20.0),
        (0.013, 5.0, 1.0, 2.0),
        (5, 100, 10, 3),  # first stake beyond the loss limit: 0.0, no draw
        (0.1, 100, 0, 100),  # goal <= 0: 100.0, no draw
        (True, 100, 10, 50),  # another number type
    ],
    ids=repr,
)
def test_percentage_matches_the_model_on_the_same_seed(orv, capsys, args):
    ours = seeded(orv.Orvanta_Percentage, 2024, *args, "user", True)
    theirs = seeded(model.Orvanta_Percentage, 2024, *args, "user", True)
    assert ours == theirs
    assert type(ours[0]) is float
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("args, estimate", [((5, 100, 10, 3), 0.0), ((0.1, 100, -1, 100), 100.0)])
def test_percentage_without_a_spin(orv, args, estimate):
    random.seed(1)
    before = random.getstate()
    assert orv.Orvanta_Percentage(*args, "u", True) == estimate
    assert random.getstate() == before


@pytest.mark.parametrize(
    "extra, lines",
    [
        ((), 1),
        ((False,), 1),
        ((0,), 1),
        (([],), 1),
        ((True,), 0),
        (("yes",), 0),
        (([0],), 0),
    ],
)
def test_percentage_prints_one_line_unless_already_checked(orv, capsys, extra, lines):
    orv.Orvanta_Percentage(5, 100, 10, 3, "u", *extra)
    assert capsys.readouterr().out == PROBABILITY_LINE * lines


def test_already_checked_may_be_given_by_keyword(orv, capsys):
    orv.Orvanta_Percentage(5, 100, 10, 3, "u", already_checked=True)
    assert capsys.readouterr().out == ""


def test_the_line_comes_before_the_runs(orv, monkeypatch, capsys):
    seen = []

    def simulator(*args):
        seen.append(capsys.readouterr().out)
        return "no"

    monkeypatch.setattr(orv, "Orvanta_Simulator", simulator)
    orv.Orvanta_Percentage(1, 2, 3, 4, "u")
    assert seen[0] == PROBABILITY_LINE and set(seen[1:]) == {""}


def test_a_replaced_simulator_gets_the_arguments_exactly_as_received(orv, monkeypatch):
    calls = []
    answers = iter(["yes", "no", None, "yes ", "Yes", b"yes"] + ["yes"] * 10000)

    def simulator(*args, **kwargs):
        calls.append((args, kwargs))
        return next(answers)

    monkeypatch.setattr(orv, "Orvanta_Simulator", simulator)
    amounts = (0.1, 100, 10.0, [100])  # not even numbers: the replacement decides
    estimate = orv.Orvanta_Percentage(*amounts, "u", True)
    assert len(calls) == 10000
    assert all(kw == {} and all(a is b for a, b in zip(args, amounts)) and len(args) == 4 for args, kw in calls)
    # Only results equal to "yes" count: the first and the last 9994.
    assert estimate == 9995 * 100 / 10000


def test_a_result_equal_to_yes_counts(orv, monkeypatch):
    class LooksLikeYes:
        def __eq__(self, other):
            return other == "yes"

    monkeypatch.setattr(orv, "Orvanta_Simulator", lambda *a: LooksLikeYes())
    assert orv.Orvanta_Percentage(1, 2, 3, 4, "u", True) == 100.0


def test_the_simulator_is_looked_up_before_every_run(orv, monkeypatch):
    """A replacement that puts the module's own simulator back after a few runs,
    and swaps random for another generator: the remaining runs use both."""

    def install(namespace, own):
        runs = []

        def replacement(*args):
            runs.append(args)
            if len(runs) == 3:
                namespace.random = random.Random(77)
                namespace.Orvanta_Simulator = own
            return "yes"

        namespace.Orvanta_Simulator = replacement
        return runs

    monkeypatch.setattr(orv, "Orvanta_Simulator", orv.Orvanta_Simulator)
    monkeypatch.setattr(orv, "random", orv.random)
    monkeypatch.setattr(model, "Orvanta_Simulator", model.Orvanta_Simulator)
    monkeypatch.setattr(model, "random", model.random)
    ours_runs = install(orv, orv.Orvanta_Simulator)
    theirs_runs = install(model, model.Orvanta_Simulator)
    ours = seeded(orv.Orvanta_Percentage, 5, 0.1, 100, 10, 100, "u", True)
    theirs = seeded(model.Orvanta_Percentage, 5, 0.1, 100, 10, 100, "u", True)
    assert ours == theirs  # also: the global generator was not drawn from
    assert len(ours_runs) == len(theirs_runs) == 3
    assert orv.random.getstate() == model.random.getstate()


def test_errors_in_a_session_propagate(orv, capsys):
    with pytest.raises(TypeError, match="__round__"):
        orv.Orvanta_Percentage(0.1, "100", 10, 100, "u")
    assert capsys.readouterr().out == PROBABILITY_LINE


def test_ctrl_c_stops_a_long_estimate_at_once(orv):
    if not hasattr(signal, "setitimer"):
        pytest.skip("needs interval timers")
    # A whole estimate takes about a tenth of a second. Measured by its own
    # work rather than a clock, a real timer signal a moment in stops it
    # before its 10000 sessions, between two of them (how soon after the
    # signal is counted in test_estimate_exact.py).
    args = (0.01, 1e6, 1e6, 1e6)
    random.seed(2)
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            signal.setitimer(signal.ITIMER_REAL, 0.005)
            orv.Orvanta_Percentage(*args, "u", True)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    stopped = random.getstate()
    random.seed(2)
    for made in range(10001):
        if random.getstate() == stopped:
            break
        orv.Orvanta_Simulator(*args)
    else:
        pytest.fail("the generator was not left after a whole number of sessions")
    assert made < 10000


def test_the_hosts_other_threads_keep_running_during_an_estimate(orv):
    # The host's window or form server lives on another thread: an estimate
    # (about a tenth of a second, 10000 sessions as above) blocks only its
    # caller. The other thread takes 5 turns during it, each a millisecond's
    # sleep, then stops it: an estimate holding on to the interpreter would
    # end on its own first. Its turns come every 2 switch intervals of the
    # estimate, a millisecond each here, and the estimate waits for each.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-3)
    random.seed(4)
    started, ticks = random.getstate(), []
    lock, running = threading.Lock(), [True]

    def tick():
        while random.getstate() == started and running[0]:   # until the estimate has drawn
            time.sleep(0.001)
        while len(ticks) < 5 and running[0]:
            ticks.append(random.getstate())
            time.sleep(0.001)
        with lock:    # never an interruption outside the estimate
            if running[0]:
                _thread.interrupt_main()

    ticker = threading.Thread(target=tick)
    try:
        ticker.start()
        with pytest.raises(KeyboardInterrupt):
            try:
                orv.Orvanta_Percentage(0.01, 1e6, 1e6, 1e6, "u", True)
            finally:
                with lock:
                    running[0] = False
    finally:
        ticker.join()
        sys.setswitchinterval(interval)
        signal.signal(signal.SIGINT, previous)
    assert len(ticks) == 5


# --- Orvanta_Optimal_Base_Unit --------------------------------------------------


@pytest.fixture
def estimates(orv, monkeypatch):
    """Orvanta_Percentage replaced: answers per base unit, records each call."""
    calls = []
    table = {}

    def percentage(*args, **kwargs):
        calls.append((args, kwargs))
        return table.get(args[0], 0.0)

    monkeypatch.setattr(orv, "Orvanta_Percentage", percentage)
    percentage.calls, percentage.table = calls, table
    return percentage


def test_optimal_matches_the_model_on_the_same_seed(orv, host, monkeypatch, capsys):
    host.answers["get_base_units"] = [0.5, 1, 2, 5.0, 60]
    monkeypatch.setattr(model, "Rotamo", host.module)
    args = ("casino", "table", "EUR", 100, 10, 50, "user")
    ours = seeded(orv.Orvanta_Optimal_Base_Unit, 11, *args)
    theirs = seeded(model.Orvanta_Optimal_Base_Unit, 11, *args)
    assert ours == theirs
    assert type(ours[0]) is tuple
    assert capsys.readouterr().out == OPTIMAL_LINE * 2  # once each: one line, however many units


def test_optimal_asks_the_host_once_and_estimates_each_fitting_unit(orv, host, estimates, log, capsys):
    host.answers["get_base_units"] = (0.1, 0.2, 11, 0.5)
    estimates.table.update({0.1: 40.0, 0.2: 55.5, 0.5: 55.5})
    result = orv.Orvanta_Optimal_Base_Unit("c", "t", "USD", 100, 10, 50, "user")
    assert result == (0.2, 55.5)
    assert log == [("get_base_units", ("c", "t", "USD"))]
    assert estimates.calls == [((unit, 100, 10, 50, "user", True), {}) for unit in (0.1, 0.2, 0.5)]
    assert all(args[5] is True for args, _ in estimates.calls)
    assert capsys.readouterr().out == OPTIMAL_LINE


@pytest.mark.parametrize(
    "units, money, expected",
    [
        # a unit equal to the goal, the balance or the loss limit still fits
        ([10, 20], (10, 10, 10), (10, 1.0)),
        ([10.0], (10, 10.0, 10), (10.0, 1.0)),
        # a does not fit, b fits but never succeeds: both 0.0, the first wins
        ([20, 3], (100, 10, 50), (20, 0.0)),
        # nothing fits: the first unit comes back with 0.0
        ([11, 12], (100, 10, 5), (11, 0.0)),
    ],
)
def test_optimal_fit_and_tie_break(orv, host, estimates, units, money, expected):
    host.answers["get_base_units"] = units
    estimates.table.update({10: 1.0, 10.0: 1.0})
    initial_balance, goal, max_loss = money
    assert orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", initial_balance, goal, max_loss, "u") == expected


class Unit:
    """A base unit that records the comparisons made with it."""

    def __init__(self, log, name, fits):
        self.log, self.name, self.fits = log, name, fits

    def __le__(self, other):
        self.log.append((self.name, other))
        return self.fits.pop(0)


def test_fit_tests_compare_in_order_and_stop_at_the_first_failure(orv, host, estimates):
    seen = []
    units = [Unit(seen, "a", [False]), Unit(seen, "b", [True, 0]), Unit(seen, "c", [1, "x", []]),
             Unit(seen, "d", [True, True, True])]
    host.answers["get_base_units"] = units
    # money arguments as received, unrounded: goal 10.004, balance 100, loss limit 50.5
    orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10.004, 50.5, "u")
    assert seen == [("a", 10.004), ("b", 10.004), ("b", 100), ("c", 10.004), ("c", 100), ("c", 50.5),
                    ("d", 10.004), ("d", 100), ("d", 50.5)]
    assert [args[0].name for args, _ in estimates.calls] == ["d"]


def test_max_and_index_follow_the_interpreter(orv, host, monkeypatch):
    """Whatever a replaced Orvanta_Percentage returns, the pick is what max()
    and list.index() make of it (here a NaN first: max keeps it)."""
    answers = {1: math.nan, 2: 5.0, 3: 7}
    host.answers["get_base_units"] = [1, 2, 3, 4]
    replacement = lambda unit, *rest: answers[unit]  # noqa: E731
    monkeypatch.setattr(orv, "Orvanta_Percentage", replacement)
    monkeypatch.setattr(model, "Orvanta_Percentage", replacement)
    monkeypatch.setattr(model, "Rotamo", host.module)
    ours = orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 3, 3, 3, "u")
    theirs = model.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 3, 3, 3, "u")
    assert ours[0] == theirs[0] == 1 and math.isnan(ours[1])
    answers[1] = 2.0
    assert orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 3, 3, 3, "u") == (3, 7)


def test_max_is_looked_up_by_name(orv, host, estimates, monkeypatch):
    host.answers["get_base_units"] = [1, 2]
    estimates.table.update({1: 10.0, 2: 20.0})
    assert orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 9, 9, 9, "u") == (2, 20.0)
    monkeypatch.setattr(orv, "max", lambda values: values[0], raising=False)
    assert orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 9, 9, 9, "u") == (1, 10.0)


def test_empty_base_units_fail_with_max_value_error_after_the_line(orv, host, estimates, capsys):
    host.answers["get_base_units"] = []
    with pytest.raises(ValueError, match="empty"):
        orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u")
    assert capsys.readouterr().out == OPTIMAL_LINE
    assert estimates.calls == []


def test_host_errors_propagate_after_the_line(orv, host, capsys):
    def broken(*args):
        raise ConnectionError("table gone")

    host.answers["get_base_units"] = broken
    with pytest.raises(ConnectionError, match="table gone"):
        orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u")
    assert capsys.readouterr().out == OPTIMAL_LINE


def test_a_unit_that_cannot_be_compared_raises_type_error(orv, host, estimates):
    host.answers["get_base_units"] = [1, "2"]
    with pytest.raises(TypeError, match="<="):
        orv.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u")
    assert len(estimates.calls) == 1
