"""Orvanta_Simulator against the plain-Python model on the same seed: the same
answers and the generator left in the same state, whatever kind of amounts
and whatever stands behind Orvanta.random."""
import collections
import decimal
import fractions
import itertools
import math
import os
import random
import time
import types

import pytest
from hypothesis import given, settings, strategies as st

import model_analysis as model
import Orvanta


def seeded(simulator, seed, args, sessions):
    random.seed(seed)
    results = [simulator(*args) for _ in range(sessions)]
    return results, random.getstate()


def assert_same_as_model(orv, args, sessions=100, seed=12345):
    ours = seeded(orv.Orvanta_Simulator, seed, args, sessions)
    theirs = seeded(model.Orvanta_Simulator, seed, args, sessions)
    assert ours[0] == theirs[0]
    assert ours[1] == theirs[1], "generator left in another state"
    return ours[0]


class Int(int):
    """An int of another type: amounts of it go through the interpreter's operators."""


class Real(float):
    """The same for floats."""


F = fractions.Fraction
D = decimal.Decimal

CASES = [
    # the two reference settings
    (0.1, 100.0, 10.0, 100.0),
    (0.01, 50.0, 5.0, 50.0),
    (0.1, 100, 10, 100),
    # ints stay ints (round(100, 2) is 100), mixed with floats
    (1, 100, 10, 50),
    (2, 100, 10, 50),
    (1, 100.0, 10, 50.0),
    (0.5, 20, 3, 20.0),
    # odd values whose roundings fall on or next to half cents
    (0.013, 10.0, 5.0, 3.0),
    (0.015, 33.335, 1.005, 7.125),
    (0.125, 10.005, 2.675, 9.995),
    (0.0049, 1.0, 0.5, 1.0),
    (0.0051, 2.345, 0.125, 2.345),
    (0.03, 0.1 + 0.2, 0.615, 1.115),
    (1.1, 1e4 + 0.005, 3.3, 100.0),
    # limits met exactly: a stake leaving the balance on the floor is placed
    (1, 100, 28, 8),
    (0.25, 100.0, 7.0, 2.0),
    # goal <= 0 and a first stake beyond the loss limit: no spin at all
    (0.1, 100, 0, 100),
    (0.1, 100.0, -5.0, 100.0),
    (1, 100, 10, 7.99),
    (5, 100, 10, 3),
    # unusual signs and sizes
    (-0.1, 100.0, 10.0, 100.0),
    (0.1, -50.0, 10.0, 20.0),
    (0.1, 100.0, 10.0, -1.0),
    (1e12, 1e15, 1e13, 1e15),
    (2.0**44, 2.0**46, 2.0**45, 2.0**46),
    (1e16, 1e20, 1e18, 1e20),
    (1e300, 1e308, 1e308, 1e308),
    (math.nan, 100.0, 10.0, 100.0),
    (0.1, math.inf, 10.0, 100.0),
    (0.1, 100.0, math.inf, 100.0),
    (1, 100.0, 10.0, math.inf),
    # past the range where doubles are exact for ints, and other number types
    (10**15, 10**18, 10**16, 10**18),
    (1, 2**60, 10, 50),
    (1, 100, 10, 2**60),
    (True, 100, 10, 50),
    (Int(1), Int(100), Int(10), Int(50)),
    (Real(0.1), 100.0, 10.0, 100.0),
    (F(1, 10), F(100), F(10), F(100)),
    (F(13, 1000), 10.0, 5, 3),
    (D("0.1"), D("100"), D("10"), D("100")),
]


@pytest.mark.parametrize("args", CASES, ids=repr)
def test_matches_the_model_on_the_same_seed(orv, args):
    # Huge floats make the interpreter's round slow: fewer sessions there.
    assert_same_as_model(orv, args, sessions=100 if abs(args[1]) < 1e100 else 3)


def test_base_unit_zero_ends_after_a_run_of_27_misses(orv):
    assert assert_same_as_model(orv, (0, 100, 10, 100), sessions=3) == [None] * 3
    assert assert_same_as_model(orv, (0.0, 100.0, 10.0, 100.0), sessions=3) == [None] * 3


@settings(max_examples=60, deadline=None)
@given(
    seed=st.integers(0, 2**32),
    base_unit=st.one_of(st.sampled_from([0.01, 0.013, 0.05, 0.1, 0.25, 1, 2]), st.floats(0.001, 20.0)),
    initial_balance=st.one_of(st.integers(0, 2000), st.floats(0.0, 2000.0)),
    goal=st.one_of(st.integers(-5, 200), st.floats(-5.0, 200.0)),
    max_loss=st.one_of(st.integers(0, 500), st.floats(0.0, 500.0)),
)
def test_matches_the_model_for_any_amounts(seed, base_unit, initial_balance, goal, max_loss):
    args = (base_unit, initial_balance, goal, max_loss)
    ours = seeded(Orvanta.Orvanta_Simulator, seed, args, 10)
    assert ours == seeded(model.Orvanta_Simulator, seed, args, 10)


cents = st.integers(0, 300_000).map(lambda k: k / 100)


@settings(max_examples=80, deadline=None)
@given(
    seed=st.integers(0, 2**32),
    # units on or near ties of the rounding: thousandths, eighths of a cent, tiny ones
    base_unit=st.one_of(st.integers(1, 2000).map(lambda k: k / 1000), st.integers(1, 800).map(lambda k: k / 8000),
                        st.integers(1, 99).map(lambda k: k / 100000)),
    initial_balance=cents,
    goal=st.integers(-100, 20_000).map(lambda k: k / 100),
    max_loss=cents,
)
def test_matches_the_model_for_amounts_in_cents(seed, base_unit, initial_balance, goal, max_loss):
    # Limits in cents whose sums and differences are not (23.39 - 3.4 is
    # 19.990000000000002), payouts on and near half cents.
    args = (base_unit, initial_balance, goal, max_loss)
    ours = seeded(Orvanta.Orvanta_Simulator, seed, args, 10)
    assert ours == seeded(model.Orvanta_Simulator, seed, args, 10)


class Scripted:
    """Stands in for the random module: randint answers from a script."""

    def __init__(self, numbers):
        self.numbers = list(numbers)
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        return self.numbers.pop(0)


MISS = 0  # zero is a miss like any number outside the eight


@pytest.mark.parametrize(
    "args, script, expected, spins",
    [
        # no spin: goal already met, or the first stake breaks the floor
        ((0.1, 100, 0, 100), [], "yes", 0),
        ((1, 100, 10, 7.99), [], "no", 0),
        # one hit at step 1 nets 28 base units
        ((1, 100, 28, 100), [8], "yes", 1),
        ((1, 100, 28.01, 100), [34, MISS] + [8], "yes", 3),
        # 27 misses end the session whatever the balance: no 28th spin
        ((0.01, 10**6, 10**6, 10**6), [MISS] * 27, None, 27),
        # base unit 0.013: the stake is round(0.104, 2) = 0.1, a step-1 hit adds
        # 0.468 before rounding; at step 5 the stake is round(0.208, 2) = 0.21
        ((0.013, 10.0, 0.37, 5.0), [8], "yes", 1),
        ((0.013, 10.0, 0.38, 0.1), [8] + [MISS] * 4, "no", 5),
        # a hit at step k pays 36 x base unit x multiplier(k), then back to step 1
        ((1, 1000, 24, 1000), [MISS] * 4 + [11], "yes", 5),
        ((1, 10**5, 25, 10**5), [MISS] * 4 + [11] + [MISS] * 27, None, 32),
        # the payout is (36 x base unit) x multiplier: 36 * (b * 485) would give
        # 2.425 instead of 2.4250000000000003 here, and the balance 10.07
        ((1 / 7200, 10.01, 0.07, 10.0), [MISS] * 26 + [8], "yes", 27),
        ((Real(1 / 7200), 10.01, 0.07, 10.0), [MISS] * 26 + [8], "yes", 27),
        # after 27 misses: None while one more step-27 stake (3880) would still
        # leave the balance on the floor, "no" when it would break it
        ((1, 10**5, 10, 20976), [MISS] * 27, None, 27),
        ((1, 10**5, 10, 20975), [MISS] * 27, "no", 27),
        # the limits compare unrounded sums, not cents: 0.18 - 0.1 is
        # 0.07999999999999999, below the floor 0.28 - 0.2 = 0.08000000000000002
        ((0.0125, 0.28, 100.0, 0.2), [MISS], "no", 1),
        # and the goal line 0.1 + 0.2 is 0.30000000000000004: a balance of 0.3
        # after the first hit has not reached it
        ((0.2 / 28, 0.1, 0.2, 100.0), [8, 8], "yes", 2),
        # a payout of 0.045 lies on half a cent: where the balance rounds to
        # depends on the balance's own double (0.01 + 0.045 gives 0.06)
        ((0.00125, 0.02, 0.04, 0.02), [8], "yes", 1),
        # an int base unit near 2^50 with float limits: the interpreter forms
        # 36 * base unit * multiplier exactly as an int and rounds it once to
        # a double when adding it to the balance; in doubles it would round
        # twice and land on the goal line ("yes" after the 14th spin)
        ((2**50 - 1, 2.0**62, 2.251799813685248e16, 2.0**61), [MISS] * 13 + [8] + [MISS] * 18, "no", 32),
    ],
)
def test_sessions_on_scripted_spins(orv, monkeypatch, args, script, expected, spins):
    scripted = Scripted(script)
    monkeypatch.setattr(orv, "random", scripted)
    monkeypatch.setattr(model, "random", Scripted(script))
    assert orv.Orvanta_Simulator(*args) == expected == model.Orvanta_Simulator(*args)
    assert scripted.calls == [(0, 36)] * spins
    assert scripted.numbers == []


@pytest.mark.parametrize("result", [8.0, F(31), D(17), True])
def test_a_spin_of_another_number_type_is_tested_with_the_lists_comparisons(orv, monkeypatch, result):
    monkeypatch.setattr(orv, "random", Scripted([result]))
    monkeypatch.setattr(model, "random", Scripted([result]))
    # 8.0 == 8 and Fraction(31) == 31 are hits; True == 1 is a miss.
    args = (1, 100, 28, 8)
    assert orv.Orvanta_Simulator(*args) == model.Orvanta_Simulator(*args)


def test_random_is_looked_up_through_the_namespace_at_every_spin(orv, monkeypatch):
    first, second = Scripted([MISS]), Scripted([8])

    class SwapAfterOneSpin:
        def randint(self, a, b):
            monkeypatch.setattr(orv, "random", second)
            return first.randint(a, b)

    monkeypatch.setattr(orv, "random", SwapAfterOneSpin())
    assert orv.Orvanta_Simulator(1, 100, 20, 100) == "yes"
    assert first.calls == second.calls == [(0, 36)]


class CountingRandom(random.Random):
    def getrandbits(self, k):
        self.count = getattr(self, "count", 0) + 1
        return super().getrandbits(k)


def own_generators():
    # name, factory of the object to put at Orvanta.random / model.random
    return [
        ("Random instance", lambda: random.Random(5)),
        ("subclass of Random", lambda: type("Sub", (random.Random,), {})(5)),
        ("subclass with its own getrandbits", lambda: CountingRandom(5)),
        ("module-like object", lambda: types.SimpleNamespace(randint=random.Random(5).randint)),
    ]


@pytest.mark.parametrize("make", [m for _, m in own_generators()], ids=[n for n, _ in own_generators()])
def test_a_replaced_random_is_used_and_the_global_generator_left_alone(orv, monkeypatch, make):
    ours, theirs = make(), make()
    monkeypatch.setattr(orv, "random", ours)
    monkeypatch.setattr(model, "random", theirs)
    random.seed(99)
    before = random.getstate()
    args = (0.1, 100.0, 10.0, 100.0)
    assert [orv.Orvanta_Simulator(*args) for _ in range(30)] == [model.Orvanta_Simulator(*args) for _ in range(30)]
    assert random.getstate() == before
    inner = lambda r: r.randint.__self__ if isinstance(r, types.SimpleNamespace) else r  # noqa: E731
    assert inner(ours).getstate() == inner(theirs).getstate()
    assert getattr(ours, "count", None) == getattr(theirs, "count", None)


def test_system_random_is_used(orv, monkeypatch):
    monkeypatch.setattr(orv, "random", random.SystemRandom())
    random.seed(1)
    before = random.getstate()
    assert all(orv.Orvanta_Simulator(0.1, 100, 10, 100) in ("yes", "no", None) for _ in range(20))
    assert random.getstate() == before


def always(number):
    return lambda *args: number


# Most patches make every spin a hit (8: the goal is reached) or a miss (0:
# the loss limit stops the session); the model sees the same patched module.
PATCHES = [
    ("module randint", lambda mp: mp.setattr(random, "randint", always(MISS)), "no"),
    ("class randint", lambda mp: mp.setattr(random.Random, "randint", always(8)), "yes"),
    ("class randrange", lambda mp: mp.setattr(random.Random, "randrange", always(MISS)), "no"),
    ("class _randbelow", lambda mp: mp.setattr(random.Random, "_randbelow", always(8)), "yes"),
    ("instance getrandbits", lambda mp: mp.setattr(random._inst, "getrandbits", always(8), raising=False), "yes"),
    ("instance randrange", lambda mp: mp.setattr(random._inst, "randrange", always(MISS), raising=False), "no"),
    ("randrange's code", lambda mp: mp.setattr(random.Random.randrange, "__code__",
                                               (lambda s, a, b=None, c=1: 8).__code__), "yes"),
    ("base class getrandbits", lambda mp: mp.setattr(random.Random, "getrandbits", always(8), raising=False), "yes"),
    # the stock C method, but bound to another generator: draws from that one
    ("getrandbits of another generator",
     lambda mp: mp.setattr(random._inst, "getrandbits", random.Random(3).getrandbits, raising=False), None),
]


@pytest.mark.parametrize("patch, outcome", [p[1:] for p in PATCHES], ids=[p[0] for p in PATCHES])
def test_any_patched_step_of_randint_is_followed(orv, monkeypatch, patch, outcome):
    args = (0.1, 100.0, 10.0, 100.0)
    assert_same_as_model(orv, args, sessions=3)  # the stock path has run before
    patch(monkeypatch)
    results = assert_same_as_model(orv, args, sessions=3)
    assert outcome is None or results == [outcome] * 3
    monkeypatch.undo()
    assert_same_as_model(orv, args, sessions=3)


class Traced(fractions.Fraction):
    """A number that records every operation made with it, operands included."""

    trace = []

    def _recorded(name):
        def operation(self, *others):
            Traced.trace.append((name, self, *others))
            value = getattr(fractions.Fraction, name)(self, *others)
            return Traced(value) if isinstance(value, fractions.Fraction) else value
        return operation

    for _name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__",
                  "__lt__", "__le__", "__gt__", "__ge__", "__round__"):
        locals()[_name] = _recorded(_name)
    del _name


@pytest.mark.parametrize(
    "args",
    [
        (Traced(1, 10), Traced(100), Traced(10), Traced(100)),  # reaches the goal
        (Traced(1), Traced(100), Traced(10), Traced(12)),  # stops at the loss floor
        (Traced(1, 10), 100.0, Traced(10), 100),  # amounts of mixed kinds
    ],
    ids=["goal", "floor", "mixed"],
)
def test_amounts_of_another_type_see_the_operations_in_the_models_order(orv, args):
    def traced(simulator):
        Traced.trace = []
        result, _ = seeded(simulator, 3, args, 1)
        return result, Traced.trace

    ours, theirs = traced(orv.Orvanta_Simulator), traced(model.Orvanta_Simulator)
    assert ours[0] == theirs[0]
    assert ours[1] == theirs[1]


@pytest.mark.parametrize(
    "args, error",
    [
        (("0.1", 100, 10, 100), "doesn't define __round__"),  # 8 * "0.1" is a str
        ((None, 100, 10, 100), "unsupported operand"),
        ((0.1, "100", 10, 100), "doesn't define __round__"),
        ((0.1, 100, None, 100), "doesn't define __round__"),
        ((0.1, 100, 10, [100]), "doesn't define __round__"),
        ((D("0.1"), 100.0, 10.0, 100.0), "unsupported operand"),  # Decimal - float
    ],
)
def test_non_numeric_amounts_raise_the_interpreters_type_error(orv, args, error):
    with pytest.raises(TypeError, match=error) as ours:
        orv.Orvanta_Simulator(*args)
    with pytest.raises(TypeError) as theirs:
        model.Orvanta_Simulator(*args)
    assert str(ours.value) == str(theirs.value)


def test_a_missing_random_fails_at_the_first_spin_only(orv, monkeypatch):
    monkeypatch.delattr(orv, "random")
    assert orv.Orvanta_Simulator(0.1, 100, 0, 100) == "yes"
    with pytest.raises(NameError, match="'random'"):
        orv.Orvanta_Simulator(0.1, 100, 10, 100)


class CountedWords(random.Random):
    """A generator whose words are counted; being a subclass, it is drawn
    from the interpreter's way, word by word."""
    words = 0

    def getrandbits(self, k):
        self.words += 1
        return super().getrandbits(k)


def least_cpu_time(*fns, repeat=7):
    """Each function's least CPU time over interleaved runs (the load is shared)."""
    best = [math.inf] * len(fns)
    for _ in range(repeat):
        for i, fn in enumerate(fns):
            start = time.thread_time()
            fn()
            best[i] = min(best[i], time.thread_time() - start)
    return best


# The sanitizer's instrumentation slows the module's own loop but not the
# interpreter's generator, so the cost comparison means nothing there.
@pytest.mark.skipif("ASAN_OPTIONS" in os.environ or "libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a cost comparison, meaningless under the sanitizer")
@pytest.mark.parametrize("where", ["the random module", "a seeded generator in its place"])
def test_the_estimate_takes_its_fast_route_on_this_interpreter(orv, monkeypatch, where):
    """On the stock generator the words are made in the generator's own
    state, several times cheaper than calling its getrandbits for each word
    (the next route, taken when the self-check rejects that one; its figures
    are the same, so only the cost shows it): the estimate must cost well
    under a C-level loop of as many getrandbits calls as it used words."""
    args = (0.1, 100.0, 20.0, 50.0, "u", True)
    counted = CountedWords(7)
    monkeypatch.setattr(orv, "random", counted)
    expected = orv.Orvanta_Percentage(*args)

    def estimate():
        if where == "the random module":
            random.seed(7)
            orv.random = random
        else:
            orv.random = random.Random(7)
        return orv.Orvanta_Percentage(*args)
    assert estimate() == expected
    bits = random.Random(7).getrandbits
    fast, per_word = least_cpu_time(estimate, lambda: collections.deque(map(bits, itertools.repeat(6, counted.words)), 0))
    assert fast < 0.45 * per_word, f"{fast * 1e3:.2f} ms for the estimate, {per_word * 1e3:.2f} ms for its words"
