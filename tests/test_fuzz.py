"""Hostile inputs against the plain-Python models: form data holding objects
that fail in every way, whole sessions against a host answering NaN,
infinities, 2^70 and objects whose comparisons, conversions or iteration
raise, the offline model on edge amounts, and the text operations on odd
bytes. The modules must fail exactly where and as the models fail.
"""
import contextlib
import io
import math
import random
import types

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import Orvanta
import model_analysis
import model_session
import model_settings
from fakehost import FakeClock, FakeHost, fake_live_graph
from installer_model import INSERTIONS, REMOVALS, model


class Hostile:
    """An object one of whose operations raises `kind`."""

    OPERATIONS = ("__eq__", "__lt__", "__le__", "__ge__", "__bool__", "__int__", "__index__", "__float__",
                  "__str__", "__iter__", "__len__", "__getitem__", "__round__", "__hash__", "__sub__",
                  "__mul__", "__rmul__", "__add__")

    def __init__(self, operation, kind):
        self.operation, self.kind = operation, kind

    def __repr__(self):
        return f"Hostile({self.operation}, {self.kind.__name__})"


def _hostile_method(name):
    def method(self, *args):
        if self.operation == name:
            raise self.kind(f"hostile {name}")
        if name in ("__eq__", "__lt__", "__le__", "__ge__"):
            return NotImplemented
        if name == "__bool__":
            return True
        if name in ("__int__", "__index__", "__len__"):
            return 3
        if name == "__float__":
            return 3.5
        if name == "__str__":
            return "hostile"
        if name == "__iter__":
            return iter([1, 2])
        if name == "__getitem__":
            return 2
        if name == "__round__":
            return 3.5
        if name == "__hash__":
            return 7
        return NotImplemented
    method.__name__ = name
    return method


for _name in Hostile.OPERATIONS:
    setattr(Hostile, _name, _hostile_method(_name))

hostile = st.builds(Hostile, st.sampled_from(Hostile.OPERATIONS),
                    st.sampled_from([ValueError, TypeError, RuntimeError, KeyboardInterrupt]))
edge_numbers = st.sampled_from([math.nan, math.inf, -math.inf, 2**70, -2**70, 2.0**70, 2**53 + 1, 0, -0.0,
                                True, False, 1e-320, 1e308, 14, 14.9, "14", " 0 "])


def outcome(fn, *args):
    """The result, or the kind and text of the error, as something comparable."""
    try:
        return "ok", repr(fn(*args))
    except (Exception, KeyboardInterrupt) as e:  # the way it fails is what is compared
        return "error", f"{type(e).__name__}: {e}"


# --- Settings parser ------------------------------------------------------------------

values = st.recursive(
    st.one_of(hostile, edge_numbers, st.text(max_size=6), st.none()),
    lambda inner: st.one_of(st.lists(inner, max_size=3), st.lists(inner, max_size=3).map(tuple)),
    max_leaves=6,
)
forms = st.fixed_dictionaries({}, optional={
    "orvanta_sector": values, "orvanta_sectors": values, "orvanta_progression": values, "wait": values})


@settings(max_examples=400, deadline=None)
@given(forms)
def test_parser_fails_where_the_rules_fail_on_hostile_values(data):
    assert outcome(Orvanta.process_orvanta_data, data) == outcome(model_settings.process_orvanta_data, data)


# --- Whole sessions against a hostile host ----------------------------------------------

class TableClosed(Exception):
    pass


HOST_VALUES = st.one_of(
    hostile, edge_numbers,
    st.sampled_from(["Old way", ([1, 0], [0, 1]), ([0.5], [2]), [], [5], [math.nan], [2**70], {0.5: 2},
                     {1: math.inf}, {0.1: True}, "abc", None]),
    st.lists(st.one_of(edge_numbers, hostile), max_size=3),
)
OPERATION_NAMES = ("is_light", "can_I_bet", "bet_time_closed", "result_check", "get_base_units", "max_bets",
                   "optimize_bet_placement", "find_best_combination", "click_at_base_unit",
                   "click_on_the_wheel", "format_time")


def hostile_table(answers, log):
    """Each operation answers from its own script, in turn; the table closes
    after a fixed number of betting windows, so every session ends."""
    scripts = {name: list(seq) for name, seq in answers.items()}
    budget = {"can_I_bet": 40, "is_light": 4}

    def scripted(name, default):
        def answer(*args):
            if name in budget:
                budget[name] -= 1
                if budget[name] < 0:
                    if name == "is_light":
                        return False
                    raise TableClosed("closed")
            seq = scripts.get(name)
            return seq.pop(0) if seq else default
        return answer

    defaults = dict(is_light=False, can_I_bet=True, bet_time_closed=True, result_check=14, max_bets=[50],
                    get_base_units=[0.5], optimize_bet_placement="Old way", find_best_combination={0.5: 1},
                    click_at_base_unit=None, click_on_the_wheel=None, format_time="0 s")
    return FakeHost(log, **{name: scripted(name, defaults[name]) for name in OPERATION_NAMES})


def play_hostile(play, answers, args, monkeypatch):
    log = []
    with monkeypatch.context() as m:
        m.setattr(Orvanta, "Rotamo", hostile_table(answers, log).module)
        m.setattr(Orvanta, "Live_Graph", fake_live_graph(log))
        m.setattr(Orvanta, "time", FakeClock(log).as_module())
        today = types.SimpleNamespace(strftime=lambda fmt: "09/01/2026")
        m.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: today))
        ended = outcome(play, *args)
    return repr(log), ended


amounts = st.one_of(st.sampled_from([1, 0.1, 100, 100.0, 10, 50.0, 0.125]), edge_numbers, hostile)


@settings(max_examples=250, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(answers=st.dictionaries(st.sampled_from(OPERATION_NAMES), st.lists(HOST_VALUES, max_size=4), max_size=5),
       base_unit=amounts, initial=amounts, goal=amounts, max_loss=amounts,
       number=st.one_of(st.just([[1, 3], [1, 2], 0]), st.just([[2], [1.0], 1]),
                        st.lists(st.one_of(values, edge_numbers), max_size=3)),
       live=st.one_of(st.booleans(), hostile))
def test_sessions_against_a_hostile_host_fail_as_the_model_fails(monkeypatch, answers, base_unit, initial, goal,
                                                                 max_loss, number, live):
    args = ("Stake_us", "T", "EUR", base_unit, initial, goal, max_loss, number, "to@x", "v", live)
    engine = play_hostile(Orvanta.Orvanta_Strategy, answers, args, monkeypatch)
    modelled = play_hostile(lambda *a: model_session.orvanta_strategy(Orvanta, *a), answers, args, monkeypatch)
    assert engine == modelled


# --- The offline model on edge amounts ----------------------------------------------------

EDGE_AMOUNTS = [2**46, 2**46 + 1, 2.0**46, 2**50 + 1, 2**53, 2**53 + 1, 2.0**53, -2**53, math.nan, math.inf,
                -math.inf, True, False, 0, -0.0, 0.005, 0.125, 0.01, 1e-300, 1e308, 100, 100.0, 10.0, 1]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(EDGE_AMOUNTS), min_size=4, max_size=4), st.integers(0, 2**32))
def test_simulator_matches_the_model_on_edge_amounts(amounts, seed):
    random.seed(seed)
    got = outcome(Orvanta.Orvanta_Simulator, *amounts)
    after = random.getstate()
    random.seed(seed)
    model_analysis.random = random
    expected = outcome(model_analysis.Orvanta_Simulator, *amounts)
    assert (got, after) == (expected, random.getstate())


# --- Text operations on odd bytes --------------------------------------------------------

pieces = st.sampled_from([b"T", b"A", b"\r", b"\n", b"\r\n", b"\x00", b"<div M>", b"</div>", b"{", b"}",
                          b"\xff\xfe", b"\xc3\xa9", b"\xe2\x82", b" ", b"x" * 70_000])


def edit(fn, path, content, args):
    path.write_bytes(content)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        error = outcome(fn, str(path), *args)
    return out.getvalue(), path.read_bytes(), error


@settings(max_examples=150, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(content=st.lists(pieces, max_size=10).map(b"".join),
       name=st.sampled_from([*INSERTIONS, *REMOVALS]),
       target=st.sampled_from(["T", "", "\x00", "M", "\r"]))
def test_text_operations_edit_odd_bytes_as_the_model_does(inst, tmp_path, content, name, target):
    args = ("\nF\n", target) if name in INSERTIONS else ([target],)
    path = tmp_path / "page.html"
    assert edit(getattr(inst, name), path, content, args) == edit(model(name), path, content, args)


@pytest.fixture(autouse=True)
def _model_random():
    yield
    model_analysis.random = random
