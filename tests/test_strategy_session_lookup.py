"""A live session looks every name up at the moment of use: the host's
operations, its modules, the clock and the window's methods may be replaced
while a session runs, and the next use takes the replacement."""
import datetime
import types

import pytest

import Orvanta
from fakehost import FakeClock, FakeHost

C, T = "c", "t"


@pytest.fixture
def table(host, monkeypatch):
    """Bets on sector 1 every spin and loses (7 is outside it) until the loss limit."""
    host.answers.update(
        is_light=False, can_I_bet=True, bet_time_closed=True, max_bets=[5], result_check=7,
        optimize_bet_placement="Old way", find_best_combination={1: 1}, format_time=str,
    )
    monkeypatch.setattr(Orvanta, "datetime",
                        types.SimpleNamespace(now=lambda: datetime.datetime(2025, 3, 5, 23, 59)))
    return host


def play(spins, live=False):
    """A session of `spins` losing bets of 13 (base unit 1)."""
    Orvanta.Orvanta_Strategy(C, T, "EUR", 1, 1000, 1000, 13 * spins, [[1], [1], 0], "to@x", "v", live)


def after_results(n, action):
    """A result_check answer that runs action once, at the n-th result."""
    seen = {"count": 0}

    def result_check(*args):
        seen["count"] += 1
        if seen["count"] == n:
            action()
        return 7
    return result_check


def test_a_host_module_replaced_mid_session_gets_every_later_call(table, log, monkeypatch):
    second = FakeHost(log=[], **table.answers)
    table.answers["result_check"] = after_results(2, lambda: monkeypatch.setattr(Orvanta, "Rotamo", second.module))
    play(4)
    # The first host saw the opening and two spins; the second all the rest.
    assert [e[0] for e in log].count("result_check") == 2
    assert [e[0] for e in second.log].count("result_check") == 2
    assert second.log[-1][0] == "send_email"
    assert not any(e[0] == "send_email" for e in log)


def test_an_operation_replaced_mid_session_is_the_one_called(table, log):
    def winning(*args):
        log.append(("replaced result_check", args))
        return 14  # in sector 1

    table.answers["result_check"] = after_results(1, lambda: setattr(table.module, "result_check", winning))
    # One loss (987), then wins of 36 for 13 each: 1010, 1033, 1056 reach the goal line 1040.
    Orvanta.Orvanta_Strategy(C, T, "EUR", 1, 1000, 40, 500, [[1], [1], 0], "to@x", "v", False)
    names = [e[0] for e in log]
    assert names.count("result_check") == 1
    assert names.count("replaced result_check") == 3
    assert next(e for e in log if e[0] == "send_email")[1][3] == "Won"


def test_a_clock_replaced_mid_session_takes_the_later_pauses_and_the_end_time(table, log, monkeypatch):
    second_log = []
    second = FakeClock(second_log, start=5_000_000.0)
    table.answers["result_check"] = after_results(
        1, lambda: monkeypatch.setattr(Orvanta, "time", second.as_module()))
    table.answers["format_time"] = lambda seconds: seconds
    play(2)
    first_sleeps = [e[1][0] for e in log if e[0] == "sleep"]
    assert first_sleeps == [0.05, 0.2]  # the first chip, the first close
    assert [e[1][0] for e in second_log] == [0.05, 0.2]
    # The session's length: the second clock's end minus the first clock's start.
    email = next(e for e in log if e[0] == "send_email")
    assert email[1][9] == int(5_000_000.25 - 1_000_000.0)


def test_a_window_method_replaced_mid_session_is_the_one_called(table, log, monkeypatch):
    windows = []

    class Window:
        def __init__(self, *args):
            windows.append(self)

        def update_graph(self, *args):
            log.append(("update_graph", args[3]))

        def keep_alive(self):
            log.append(("keep_alive",))

        def run(self):
            log.append(("run",))

    monkeypatch.setattr(Orvanta, "Live_Graph", types.SimpleNamespace(LiveGraph=Window))
    table.answers["result_check"] = after_results(
        1, lambda: setattr(windows[0], "keep_alive", lambda: log.append(("replaced keep_alive",))))
    play(2, live=True)
    alive = [e[0] for e in log if "keep_alive" in e[0]]
    # Set-up and the first point, then two points and the end on the replacement.
    assert alive == ["keep_alive", "keep_alive", "replaced keep_alive", "replaced keep_alive"]
    assert log[-1] == ("run",)


def test_a_name_put_into_or_taken_from_the_namespace_is_seen_at_once(table, log, monkeypatch):
    # While watching, the dummy action lays the smallest chip: min is the
    # namespace's own once bound there, the built-in again once removed.
    chips = []
    switches = iter([lambda: monkeypatch.setattr(Orvanta, "min", max, raising=False),
                     lambda: monkeypatch.delattr(Orvanta, "min")])
    closes = []

    def bet_time_closed(*args):
        closes.append(args)
        if len(closes) > 3:
            raise KeyboardInterrupt
        return True

    table.answers.update(get_base_units=[0.5, 0.1, 1], result_check=iter([14, 7, 7]),
                         click_at_base_unit=lambda *a: chips.append(a[3]),
                         click_at_undo=lambda *a: next(switches)(),  # the third undo fails, unseen
                         bet_time_closed=bet_time_closed)
    with pytest.raises(KeyboardInterrupt):
        # wait 5: the session watches and plays the dummy action every spin
        Orvanta.Orvanta_Strategy(C, T, "EUR", 1, 1000, 1000, 100, [[1], [1], 5], "to@x", "v", False)
    assert chips == [0.1, 1, 0.1, 0.1]


class _Fronted(types.ModuleType):
    """A host module whose type puts its own can_I_bet in front of the namespace's."""

    @property
    def can_I_bet(self):
        return self.__dict__["fronted"]


@pytest.mark.parametrize("make", ["module __getattr__", "module type's property", "plain object"])
def test_an_operation_found_other_than_in_a_plain_module_namespace_is_the_one_called(table, log, monkeypatch,
                                                                                     make):
    # The first spin's answers come through a route of the interpreter's own:
    # a module's __getattr__ for a name it lacks, a data descriptor of a
    # module subclass over an entry of the same name, an object's attribute.
    def asked(*args):
        log.append(("routed can_I_bet", args))
        return True
    base = table.module
    if make == "module __getattr__":
        rotamo = types.ModuleType("Rotamo")
        rotamo.__dict__.update({k: v for k, v in vars(base).items() if k != "can_I_bet"})
        rotamo.__getattr__ = lambda name: asked if name == "can_I_bet" else base.__getattr__(name)
    elif make == "module type's property":
        rotamo = _Fronted("Rotamo")
        rotamo.__dict__.update(vars(base))
        rotamo.fronted = asked
    else:
        rotamo = types.SimpleNamespace(**{k: v for k, v in vars(base).items() if not k.startswith("__")})
        rotamo.can_I_bet = asked
    monkeypatch.setattr(Orvanta, "Rotamo", rotamo)
    play(2)
    names = [e[0] for e in log]
    assert "can_I_bet" not in names and names.count("routed can_I_bet") == 4
    assert names.count("result_check") == 2 and names[-1] == "send_email"


def test_an_operation_replaced_at_every_call_is_the_new_one_each_time(table, log):
    # The host rewrites its own namespace at every call of can_I_bet: each
    # result is read by the result_check put there last, however many times
    # it changed.
    calls, results = [], []

    def can_I_bet(*args):
        calls.append(args)
        made = len(calls)
        table.module.result_check = lambda *a: results.append(made) or 7
        return True
    table.module.can_I_bet = can_I_bet
    play(30)
    # Two can_I_bet per spin, the second right before its result is read.
    assert results == list(range(2, 61, 2))


class _Colliding(str):
    """A key that hashes as an operation's name and counts each comparison with it."""
    compared = 0

    def __hash__(self):
        return hash("can_I_bet")

    def __eq__(self, other):
        type(self).compared += 1
        return False


def test_a_namespace_whose_lookups_run_code_runs_it_at_every_lookup(table, log, monkeypatch):
    # A key of the host's namespace that is no plain text, and that a lookup
    # of can_I_bet compares with (it comes first in the lookup's way): the
    # interpreter's lookup runs its comparison every time, and so does the
    # engine's.
    rotamo = types.ModuleType("Rotamo")
    rotamo.__dict__[_Colliding("not can_I_bet")] = None
    rotamo.__dict__.update({k: v for k, v in vars(table.module).items() if not k.startswith("__")})
    monkeypatch.setattr(_Colliding, "compared", 0)
    assert rotamo.can_I_bet is table.module.can_I_bet and _Colliding.compared == 1   # the way it is looked up
    monkeypatch.setattr(_Colliding, "compared", 0)
    monkeypatch.setattr(Orvanta, "Rotamo", rotamo)
    play(5)
    assert _Colliding.compared == [e[0] for e in log].count("can_I_bet") == 10
