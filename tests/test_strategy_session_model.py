"""The extension against the plain-Python model, on randomised tables.

Both play the same seeded table (answers drawn from one generator in call
order) with the same settings; their conversations with the host, sleeps and
window calls included, must be identical down to the kinds of the numbers.
"""
import datetime
import fractions
import random
import types

import pytest

import Orvanta
import model_session
from fakehost import FakeClock, FakeHost, FakeWindow


class TableClosed(Exception):
    """Ends a session that would run on: the table's spins are used up."""


def random_settings(rng):
    sectors = rng.choices([1, 2, 3, 4, 5, 6], k=rng.randint(1, 4))
    progression = rng.choices([1, 2, 3, 0.5, 1.5, 4, 0, 1.25], k=rng.randint(1, 5))
    wait = rng.choice([0, 0, 1, 2, 3, 2.7, "2", -1])
    number = [sectors, progression, wait]
    odd = rng.random()
    if odd < 0.08:
        number = rng.choice([5, "123", [[0, 7], "12", "1"], [("2", 4.9), (), True], 0])
    elif odd < 0.15:
        number = [rng.choice([sectors, str(sectors[0]), sectors[0] + 0.5]), rng.choice([progression, "21"]), wait]
    return dict(
        casino=rng.choice(["Stake_us", "stake_us", "Other"]),
        base_unit=rng.choice([1, 0.1, 0.5, 2, 0.25, 0.07, 1.13, 0.015, fractions.Fraction(1, 4)]),
        initial=rng.choice([100, 50.0, 100.555, 37.125, 1000, 20, fractions.Fraction(201, 2)]),
        goal=rng.choice([0, 5, 10.0, 2.675, 30, 0.125, 100, 50]),
        max_loss=rng.choice([0, 10, 20.0, 50, 7.005, -3, 200]),
        number=number,
        live=rng.choice([True, False, 1, ""]),
        triple=(rng.choices([1, 2, 3, 4, 5, 6], k=2), [1.0, 2.0], rng.randint(0, 2)),
    )


def scripted_table(seed, log):
    """A host whose every answer comes from one generator seeded by `seed`."""
    rng = random.Random(seed)
    budget = {"can_I_bet": 120, "is_light": 3}

    def can_I_bet(*args):
        budget["can_I_bet"] -= 1
        if budget["can_I_bet"] < 0:
            raise TableClosed("no more spins")
        return rng.random() < 0.85

    def is_light(*args):
        budget["is_light"] -= 1
        return budget["is_light"] >= 0 and rng.random() < 0.6

    def result_check(*args):
        if rng.random() < 0.1:
            return rng.choice(["abc", None, "17", 17.9, " 0 ", [3]])
        return rng.randint(0, 36)

    asked = {"again": False}

    def optimize(*args):
        # A plan answer is asked for again: mostly the plan comes then too.
        again, asked["again"] = asked["again"], False
        if rng.random() < (0.03 if again else 0.5):
            return "Old way"
        asked["again"] = not again
        k = rng.randint(0, 3)
        return ([rng.choice([0, 0.1, 0.5, 1, 5]) for _ in range(k)],
                [rng.choice([0, 0, 1, 2]) for _ in range(k)])

    def combination(*args):
        return {rng.choice([0.1, 0.5, 1, 2.5]): rng.randint(0, 2) for _ in range(rng.randint(1, 3))}

    def base_units(*args):
        x = rng.random()
        if x < 0.1:
            raise RuntimeError("no chips visible")
        return [] if x < 0.2 else rng.sample([0.1, 0.2, 0.5, 1, 5], rng.randint(1, 3))

    def click_on_black(*args):
        if rng.random() < 0.05:
            raise LookupError("button moved")

    return FakeHost(
        log, is_light=is_light, can_I_bet=can_I_bet, bet_time_closed=lambda *a: rng.random() < 0.8,
        result_check=result_check, max_bets=lambda *a: [rng.choice([5, 50, 50, 100, 100, 1])],
        optimize_bet_placement=optimize, find_best_combination=combination, get_base_units=base_units,
        click_on_black=click_on_black, format_time=lambda s: f"{s} s",
    )


def converse(seed, play, monkeypatch):
    """Plays the seeded table with `play`; returns the log and how it ended."""
    settings = random_settings(random.Random(seed))
    log = []
    fake = scripted_table(seed, log)
    clock = FakeClock(log)
    live_graph = types.ModuleType("Live_Graph")
    live_graph.LiveGraph = lambda *args: FakeWindow(log, *args)
    monkeypatch.setattr(Orvanta, "Rotamo", fake.module)
    monkeypatch.setattr(Orvanta, "Live_Graph", live_graph)
    monkeypatch.setattr(Orvanta, "time", clock.as_module())
    monkeypatch.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: datetime.datetime(2026, 1, 9)))
    # Form data for the sessions started with 0.
    monkeypatch.setattr(Orvanta, "os", types.SimpleNamespace(
        getenv=lambda name: "/appdata", makedirs=lambda path, exist_ok: log.append(("makedirs", path, exist_ok)),
        path=types.SimpleNamespace(join=lambda *parts: "/".join(parts))))
    monkeypatch.setattr(Orvanta, "open", lambda *args: types.SimpleNamespace(
        close=lambda: log.append(("open+close", args))), raising=False)
    reads = iter([None, None, {"f": 1}])
    monkeypatch.setattr(Orvanta, "read_data_from_file", lambda path: log.append(("read", path)) or next(reads))
    monkeypatch.setattr(Orvanta, "process_orvanta_data", lambda data: settings["triple"])

    s = settings
    args = (s["casino"], "T1", "EUR", s["base_unit"], s["initial"], s["goal"], s["max_loss"], s["number"],
            "user@example.org", "v2", s["live"])
    try:
        ended = play(*args)
    except Exception as e:  # noqa: BLE001 - the way a session fails is part of what is compared
        ended = e
    return repr(log), repr(ended), log


SEEDS = range(400)


@pytest.mark.parametrize("seed", SEEDS)
def test_engine_and_model_hold_the_same_conversation(seed, monkeypatch):
    engine = converse(seed, Orvanta.Orvanta_Strategy, monkeypatch)
    model = converse(seed, lambda *a: model_session.orvanta_strategy(Orvanta, *a), monkeypatch)
    assert engine[1] == model[1]
    assert engine[0] == model[0]


def test_random_tables_reach_every_ending_and_both_methods(monkeypatch):
    # The differential above means little unless the random tables play out
    # every outcome, both placements and failing dummy actions.
    seen = set()
    for seed in SEEDS:
        _, ended, log = converse(seed, Orvanta.Orvanta_Strategy, monkeypatch)
        seen.add(ended.split("(")[0])
        for entry in log:
            if entry[0] == "send_email":
                seen.add(entry[1][3])
            if entry[0] == "click_at_double":
                seen.add("optimised")
            if entry[0] == "find_best_combination":
                seen.add("old way")
            if entry[0] == "get_base_units" and ("click_at_base_unit" not in [e[0] for e in log]):
                seen.add("dummy failed")
            if entry[0] == "mute":
                seen.add("light")
            if entry[0] == "read":
                seen.add("form")
    assert {"Won", "Lost", "Tied", "Table Limit", "None", "optimised", "old way", "light",
            "form"} <= seen


class Traced:
    """An amount that notes every operation on it, in the order they happen."""

    def __init__(self, value, trace):
        self.value, self.trace = fractions.Fraction(value), trace

    def _wrap(self, name, other, result):
        self.trace.append((name, self.value, getattr(other, "value", other)))
        return Traced(result, self.trace) if isinstance(result, fractions.Fraction) else result

    def _v(self, other):
        return other.value if isinstance(other, Traced) else other

    def __add__(self, o): return self._wrap("+", o, self.value + self._v(o))
    def __radd__(self, o): return self._wrap("r+", o, self._v(o) + self.value)
    def __sub__(self, o): return self._wrap("-", o, self.value - self._v(o))
    def __rsub__(self, o): return self._wrap("r-", o, self._v(o) - self.value)
    def __mul__(self, o): return self._wrap("*", o, self.value * self._v(o))
    def __rmul__(self, o): return self._wrap("r*", o, self._v(o) * self.value)
    def __truediv__(self, o): return self._wrap("/", o, self.value / self._v(o))
    def __lt__(self, o): return self._wrap("<", o, self.value < self._v(o))
    def __le__(self, o): return self._wrap("<=", o, self.value <= self._v(o))
    def __gt__(self, o): return self._wrap(">", o, self.value > self._v(o))
    def __ge__(self, o): return self._wrap(">=", o, self.value >= self._v(o))
    def __eq__(self, o): return self._wrap("==", o, self.value == self._v(o))
    def __round__(self, n=None): return self._wrap("round", n, fractions.Fraction(round(self.value, n)))
    def __int__(self): return int(self.value)
    def __float__(self): return float(self.value)
    __hash__ = None

    def __repr__(self):
        return f"Traced({self.value})"


@pytest.mark.parametrize("seed", range(12))
def test_amounts_of_another_type_see_the_operations_in_the_models_order(seed, monkeypatch):
    traces = []
    for play in (Orvanta.Orvanta_Strategy, lambda *a: model_session.orvanta_strategy(Orvanta, *a)):
        trace = []

        def traced_settings(rng, trace=trace, plain=random_settings):
            s = plain(rng)
            s.update(base_unit=Traced(s["base_unit"], trace), initial=Traced(100, trace),
                     max_loss=Traced(20, trace), goal=Traced(10, trace))
            return s

        with monkeypatch.context() as m:
            m.setitem(converse.__globals__, "random_settings", traced_settings)
            log, ended, _ = converse(seed, play, monkeypatch)
        traces.append((trace, log, ended))
    assert traces[0] == traces[1]
    assert len(traces[0][0]) > 5  # the amounts really took part


class Real(float):
    """A float the engine may not treat as a plain one."""


class Whole(int):
    pass


# Numbers at the edges of what the engine computes with directly (exact
# floats, exact ints below 2**30) and just past them, where the
# interpreter's arithmetic takes over: non-finite and signed-zero floats,
# ints around 2**30, 2**48 and 2**53, an int too large for any float, bools
# and subclasses.
EDGE_AMOUNTS = [float("nan"), float("inf"), -float("inf"), -0.0, 2**30 - 1, 2**30, -(2**30), 2**48 + 1,
                2**53 + 1, 10**400, True, False, Real(0.5), Whole(3), 1e-320, 100.005]
EDGE_LIMITS = [2**30, 2**31, 2**53 + 1, 10**400, float("nan"), float("inf"), True, Real(5.0), Whole(50),
               fractions.Fraction(5), "5", 0.1]
EDGE_CHIPS = [0, 0.0, -0.0, float("nan"), 2**40, 10**400, True, False, Real(0.0), Whole(0), 0.5]


class Plan(tuple):
    pass


class Named(str):
    pass


def edge_table(seed, log, plain=scripted_table):
    """The seeded table, with answers drawn from the edge kinds as well."""
    fake = plain(seed, log)
    rng = random.Random(seed + 10_000)
    given = dict(fake.answers)

    def sometimes(name, edges):
        def answering(*args):
            value = given[name](*args)
            return edges(value) if rng.random() < 0.4 else value
        fake.answers[name] = answering

    sometimes("max_bets", lambda value: rng.choice([[rng.choice(EDGE_LIMITS)], (rng.choice(EDGE_LIMITS),)]))
    sometimes("result_check", lambda value: rng.choice([2**64, -1, 37, True, 10**400, Whole(14), 14.0]))

    def plan(value):
        if value == "Old way":
            return rng.choice(["Old way", Named("Old way"), "Old way "])
        bets, doubles = value
        bets = [rng.choice(EDGE_CHIPS) for _ in bets]
        doubles = [rng.choice([0, 1, True, False, 0.0, 1.0, Whole(1)]) for _ in doubles]
        return rng.choice([(bets, doubles), [bets, doubles], Plan((bets, doubles)), (tuple(bets), doubles)])
    sometimes("optimize_bet_placement", plan)
    return fake


@pytest.mark.parametrize("seed", range(150))
def test_amounts_and_answers_at_the_edges_of_plain_numbers_match_the_model(seed, monkeypatch):
    results = []
    for play in (Orvanta.Orvanta_Strategy, lambda *a: model_session.orvanta_strategy(Orvanta, *a)):
        def edge_settings(r, plain=random_settings):
            s = plain(r)
            pick = random.Random(seed)
            for key in ("base_unit", "initial", "goal", "max_loss"):
                if pick.random() < 0.3:
                    s[key] = pick.choice(EDGE_AMOUNTS)
            if pick.random() < 0.3:
                s["number"] = [s["triple"][0], [pick.choice(EDGE_AMOUNTS), 1.0], s["triple"][2]]
            return s

        with monkeypatch.context() as m:
            m.setitem(converse.__globals__, "random_settings", edge_settings)
            m.setitem(converse.__globals__, "scripted_table", edge_table)
            log, ended, _ = converse(seed, play, monkeypatch)
        results.append((log, ended))
    assert results[0][1] == results[1][1]
    assert results[0][0] == results[1][0]
