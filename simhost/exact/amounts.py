"""Amounts as whole cents, with the interpreter's own float arithmetic kept.

Every balance the strategy books is a round(..., 2) result, so it is the
float nearest some k/100; we key states by k. Two facts make integer cents
exact here, and both are guarded rather than assumed:

* `cents_to_float(k)` is `k / 100`, the float nearest k/100, which is what
  round(x, 2) returns for any x that rounds to k cents.
* round(a - b, 2) and round(a + b, 2) of two such floats is (ka -+ kb)/100:
  the float sum is off the exact decimal by a few units in the last place,
  far less than the half cent that could move the rounding, as long as the
  amounts stay below LIMIT (checked by `check_range`).

The limits (goal line, loss floor) are compared on the unrounded float sums,
exactly as the strategy compares them; `first_cents` turns each such test
into a threshold on k by asking the float test itself.
"""
import math
from fractions import Fraction

# Amounts up to 10**12 in the table's currency: float errors stay below
# 10**-3 cent, far from the half cent at which a rounding could change.
LIMIT = 10**14   # in cents


class OutOfRange(ValueError):
    pass


def cents(x):
    """The cents key of a float that is a round(..., 2) result."""
    k = int(round(x * 100))
    if k / 100 != x:
        raise ValueError(f"{x!r} is not a whole number of cents")
    return k


def cents_to_float(k):
    return k / 100


def check_range(*keys):
    for k in keys:
        if abs(k) >= LIMIT:
            raise OutOfRange(f"amounts above {LIMIT // 100:,} are outside the exact odds")


def first_cents(holds, guess):
    """The smallest whole k for which `holds(k)` is true, for a test that is
    false below some k and true from there on (float tests on k/100 are
    monotone), searching outward from `guess`."""
    k = guess
    step = 1
    if holds(k):
        while holds(k - step):
            k -= step
            step *= 2
        lo, hi = k - step, k          # holds(hi), not holds(lo)
    else:
        while not holds(k + step):
            k += step
            step *= 2
        lo, hi = k, k + step
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if holds(mid):
            hi = mid
        else:
            lo = mid
    return hi


def at_least(limit):
    """Threshold of `k / 100 >= limit`."""
    return first_cents(lambda k: k / 100 >= limit, math.floor(limit * 100))


def stake_fits(stake, limit):
    """Threshold of `k / 100 - stake >= limit` (the stake leaves the balance
    on or above the floor), the subtraction done in floats as the strategy
    does it."""
    return first_cents(lambda k: k / 100 - stake >= limit, math.floor((limit + stake) * 100))


def increment(addend, magnitude):
    """Cents that round(k/100 + addend, 2) adds to k for every |k| below
    `magnitude`, when that does not depend on k; else None.

    It does not when 100 * addend lies close to a half cent: the few units in
    the last place of the float sum then decide the rounding, and each
    balance has to be rounded by the interpreter itself."""
    exact = Fraction(addend) * 100
    nearest = math.floor(exact + Fraction(1, 2))
    distance = abs(abs(exact - nearest) - Fraction(1, 2))
    # Error of the float sum, in cents: a few ulps of the larger operand.
    error = 4 * (magnitude / 100 + abs(addend)) * 2.0**-52 * 100
    if distance > error:
        return nearest
    return None
