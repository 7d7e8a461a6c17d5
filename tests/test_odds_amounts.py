"""Whole cents stand in for the interpreter's floats only where they give
the very same results: checked against round() and the float comparisons."""
import pytest
from hypothesis import given, strategies as st

from simhost.exact import amounts

keys = st.integers(min_value=-10**13, max_value=10**13)


@given(keys)
def test_a_cents_key_is_the_float_that_round_gives(k):
    x = k / 100
    assert round(x, 2) == x and amounts.cents(x) == k


@given(keys, keys)
def test_sums_and_differences_of_cents_round_to_the_cents_sum(a, b):
    assert round(a / 100 - b / 100, 2) == (a - b) / 100
    assert round(a / 100 + b / 100, 2) == (a + b) / 100


@given(st.integers(-10**9, 10**9), st.floats(0, 10**6, allow_nan=False))
def test_a_constant_increment_is_what_round_adds_to_every_balance(k, addend):
    inc = amounts.increment(addend, abs(k) + 1)
    if inc is not None:
        assert round(k / 100 + addend, 2) == (k + inc) / 100


@pytest.mark.parametrize("addend", [0.005, 0.045, 2.675])
def test_an_addend_near_a_half_cent_is_left_to_round_itself(addend):
    assert amounts.increment(addend, 10**6) is None


@given(st.integers(-10**8, 10**8), st.integers(0, 10**6), st.integers(0, 10**6))
def test_thresholds_are_the_float_tests_themselves(start, loss, stake):
    floor = start / 100 - loss / 100          # unrounded, as the strategy has it
    stake_f = stake / 100
    t = amounts.stake_fits(stake_f, floor)
    assert t / 100 - stake_f >= floor and not (t - 1) / 100 - stake_f >= floor
    g = amounts.at_least(floor)
    assert g / 100 >= floor and not (g - 1) / 100 >= floor


def test_the_floor_of_23_39_minus_3_4_is_compared_unrounded():
    floor = 23.39 - 3.4                       # 19.990000000000002
    assert amounts.at_least(floor) == 2000    # a balance of 19.99 is below it
    assert amounts.stake_fits(3.4, floor) == 2339


def test_amounts_beyond_the_exact_range_are_refused():
    with pytest.raises(amounts.OutOfRange):
        amounts.check_range(amounts.LIMIT)
    with pytest.raises(ValueError):
        amounts.cents(0.125)


def test_the_compiled_solve_imports_neither_numpy_nor_scipy_and_the_check_path_caps_blas():
    import subprocess
    import sys
    code = """
import os, sys
for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ.pop(name, None)
import simhost.exact as odds
r = odds.live_odds(0.01, [1, 2, 4], 50, 5, 50)
o = odds.offline_odds(0.1, 100, 10, 100)
assert r.solved and o.yes is not None
print(sorted(m for m in ("numpy", "scipy") if m in sys.modules))
from simhost.exact import live
live.build(0.01, [1, 2], 20, 5, 20, fast=False)
print(os.environ["OPENBLAS_NUM_THREADS"], os.environ["OMP_NUM_THREADS"], "numpy" in sys.modules)
"""
    out = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True, timeout=120, check=True)
    assert out.stdout.split("\n")[:2] == ["[]", "1 1 True"]
