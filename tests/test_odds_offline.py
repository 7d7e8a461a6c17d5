"""Exact odds of the module's offline model: closed forms, rationals from the
rules, and the module's own estimate sampling the same game."""
import math
import random

import pytest

import model_odds
from simhost.exact import offline_odds


def test_27_misses_in_a_row_are_the_only_way_not_to_win_when_any_hit_wins():
    # 0.01 per number: every hit gains at least 0.04, above the goal of
    # 0.01, and 27 stakes fit into the balance, so only the null result of
    # 27 misses in a row remains.
    r = offline_odds(0.01, 1000, 0.01, 1000)
    assert r.none == pytest.approx((29 / 37) ** 27, rel=1e-12)
    assert r.yes == pytest.approx(1 - (29 / 37) ** 27, rel=1e-12)
    assert r.no == 0.0
    assert r.expected_spins == pytest.approx((1 - (29 / 37) ** 27) / (8 / 37), rel=1e-12)


@pytest.mark.parametrize("args, yes, no", [
    ((0.1, 100, 0, 50), 1.0, 0.0),          # goal 0: "yes" before any spin
    ((0.1, 100, -5, 50), 1.0, 0.0),
    ((10, 100, 20, 50), 0.0, 1.0),          # the first stake (80) breaks the floor
])
def test_sessions_that_end_before_the_first_spin(args, yes, no):
    r = offline_odds(*args)
    assert (r.yes, r.no, r.none, r.expected_spins) == (yes, no, 0.0, 0.0)


@pytest.mark.parametrize("args", [
    (0.5, 20, 3, 12),
    (0.125, 5, 2, 4),            # the step-1 stake 1.0 and payouts of 4.5 per hit
    (0.013, 0.6, 0.3, 0.6),      # stake round(0.104) = 0.1, a hit adds 0.468 before rounding
    (0.05, 2.34, 1, 2.34),
    (0.2, 23.39, 1, 3.4),        # floor 19.990000000000002: compared unrounded
    (0.0001, 0.3, 0.03, 0.3),    # stakes round to 0.00 for the first steps
    (0.425, 23.39, 5, 3.4),      # floor 19.990000000000002, compared unrounded
])
def test_agrees_with_the_rules_in_exact_rationals(args):
    exact, states = model_odds.offline(*args)
    assert states < 400
    r = offline_odds(*args)
    for key, got in (("yes", r.yes), ("no", r.no), (None, r.none)):
        assert got == pytest.approx(float(exact.get(key, 0)), abs=1e-12)
    assert r.yes + r.no + r.none == pytest.approx(1.0, abs=1e-12)


@pytest.mark.parametrize("args", [
    (0.1, 100, 10, 100),
    (0.125, 100, 10, 100),
    (0.1, 100, 20, 50),
    (0.013, 50, 5, 20),
])
def test_the_module_estimate_samples_the_exact_chance(orv, args, monkeypatch):
    monkeypatch.setattr(orv, "random", random.Random(0), raising=False)
    runs = 4
    mean = sum(orv.Orvanta_Percentage(*args, "t", True) for _ in range(runs)) / runs / 100
    p = offline_odds(*args).yes
    se = math.sqrt(p * (1 - p) / (runs * 10000))
    assert abs(mean - p) < 4 * se + 1e-12


def test_states_are_counted_and_a_huge_space_is_reported_not_solved():
    small = offline_odds(0.1, 100, 10, 100)
    assert 0 < small.states < 100 and small.solved
    big = offline_odds(0.0001, 1000, 1000, 1000, max_states=10_000)
    assert not big.solved and big.states > 10_000 and big.yes is None


@pytest.mark.parametrize("bad", [float("nan"), float("inf"), "x", -0.1])
def test_bad_base_units_are_refused_with_a_clear_error(bad):
    with pytest.raises(ValueError, match="base unit"):
        offline_odds(bad, 100, 10, 100)


def test_the_progression_is_the_one_the_strategy_module_is_built_with():
    from pathlib import Path
    from simhost.exact import compiled, offline
    data = Path(__file__).resolve().parents[1] / "common" / "offline_progression.inc"
    assert offline.PROG == compiled.OFFLINE_PROGRESSION == compiled.progression_in(data) \
        == tuple(model_odds.OFFLINE_PROG)


# Any hit reaches the goal (0.01 above the start), so only 27 misses in a row
# do not win; they end "no" or with the null result as the 28th stake (the
# last again) would break the floor or not. At 0.01 per number every stake is
# 0.08 times its multiplier.
ALL_STAKES = round(0.08 * sum(model_odds.OFFLINE_PROG), 2)
LAST = round(0.08 * model_odds.OFFLINE_PROG[-1], 2)


@pytest.mark.parametrize("max_loss, none", [
    (round(ALL_STAKES + LAST, 2), True),           # the last stake fits once more: the null result
    (round(ALL_STAKES + LAST + 0.01, 2), True),
    (round(ALL_STAKES + LAST - 0.01, 2), False),   # one cent short: "no"
])
@pytest.mark.parametrize("fast", [True, False], ids=["compiled", "sparse"])
def test_the_loss_limit_of_all_27_stakes_plus_the_last_decides_the_null_result(max_loss, none, fast):
    from simhost.exact import offline
    c = offline.build(0.01, 1000, 0.01, max_loss, fast=fast)
    q = (29 / 37) ** 27
    assert (c.none, c.no) == (pytest.approx(q, rel=1e-12), 0.0) if none else (0.0, pytest.approx(q, rel=1e-12))
    assert c.yes == pytest.approx(1 - q, rel=1e-12)
