"""The real money at the end of a session: against many seeded sessions of
the built strategy at the simulated table, the mean against -staked/37, and
the booked outcomes with the Table Limit split by cause."""
import math

import pytest

from simhost.base import rules
from simhost.session import session
from simhost.exact import live_odds
from simhost.exact.money import real_money
from simhost.casino.catalogue import TABLES

import playing

SETTINGS = [
    # base unit, progression, balance, goal, loss limit, table
    (1.0, [1, 2], 100, 20, 50, "classic"),
    (0.1, [9, 14], 100, 20, 50, "classic"),
    (0.4, [1, 2, 4], 40, 10, 40, "speed"),
    (0.2, [1, 3], 30, 15, 30, "micro"),
    (5.0, [1, 3, 5], 300, 100, 300, "micro"),      # 25.00 is above the table's 20.00 per number
]


def _table_max(table):
    return TABLES[table].max_number / 100


@pytest.mark.parametrize("settings", SETTINGS)
def test_seeded_sessions_at_the_table_land_on_the_real_money(settings, tmp_path):
    unit, prog, bal, goal, loss, table = settings
    m = real_money(unit, prog, bal, goal, loss, _table_max(table))
    assert m.exact and m.unaccounted < 1e-9
    n = 1500
    results = []
    for seed in range(n):
        r = playing.play(base_unit=unit, progression=prog, balance=bal, goal=goal,
                                             max_loss=loss, table=table, seed=seed, graph=False,
                                             data_dir=str(tmp_path))
        results.append(r.table_balance - bal)
    mean = sum(x * p for x, p in m.distribution) - bal
    sd = math.sqrt(sum((x - bal - mean) ** 2 * p for x, p in m.distribution))
    assert abs(sum(results) / n - m.expected) < 4 * sd / math.sqrt(n)
    ahead = sum(1 for x in results if x > 1e-9) / n
    assert abs(ahead - m.ahead) < 4 * math.sqrt(m.ahead * (1 - m.ahead) / n) + 1e-9


@pytest.mark.parametrize("args, table_max", [
    ((0.1, [1], 100, 20, 50), 100.0),
    ((0.1, [9, 14], 100, 20, 50), 100.0),
    ((0.01, [1], 20, 5, 10), 20.0),
    ((0.125, [1, 2], 10, 5, 10), 100.0),          # 0.125 rounds to 0.12 per number
    ((1, [1, 2, 4], 60, 20, 40), 1.5),             # step 2 is above the table's most per number
    ((0.5, [1, 2, 3], 20, 5, 20), 1.0),
])
def test_the_real_money_loses_a_37th_of_the_staked_and_books_the_strategy_s_outcomes(args, table_max):
    m = real_money(*args, table_max)
    lv = live_odds(*args, table_max=table_max)
    assert m.staked == pytest.approx(lv.expected_staked, rel=1e-9)
    assert m.expected == pytest.approx(-lv.expected_staked / 37, rel=1e-12)
    assert m.mean == pytest.approx(m.expected, rel=1e-8, abs=1e-10)
    assert sum(p for _, p in m.distribution) == pytest.approx(1.0, abs=1e-9)
    for name in ("Won", "Lost", "Tied", "Table Limit"):
        assert m.outcomes.get(name, 0.0) == pytest.approx(lv.outcomes[name], abs=1e-9)
    # Table Limit is all one or the other cause.
    assert sum(m.table_limit.values()) == pytest.approx(lv.outcomes["Table Limit"], abs=1e-9)
    # Two more pockets pay: the real money never ends below the books' floor.
    assert m.distribution[0][0] >= min(b for b, _ in lv.final_balances) - 1e-9


def test_the_table_limit_splits_by_what_stopped_the_strategy():
    at_floor = real_money(0.1, [1], 100, 20, 50, 100.0)
    assert at_floor.table_limit[rules.LOSS_FLOOR] == pytest.approx(0.9637, abs=1e-4)
    assert at_floor.table_limit[rules.TABLE_MAXIMUM] == 0.0
    capped = real_money(1, [1, 2, 4], 60, 20, 40, 1.5)       # a miss asks for 2.00 per number
    assert capped.table_limit[rules.TABLE_MAXIMUM] == pytest.approx(26 / 37, abs=1e-12)
    assert capped.table_limit[rules.LOSS_FLOOR] == 0.0


def test_a_chain_past_the_work_bound_is_estimated_and_says_so():
    exact = real_money(0.1, [9, 14], 100, 20, 50, 100.0)
    est = real_money(0.1, [9, 14], 100, 20, 50, 100.0, work=10, seed=3, samples=20_000)
    assert not est.exact and est.sessions == 20_000
    assert abs(est.ahead - exact.ahead) < 2 * est.margin
    assert est.margin == pytest.approx(1.96 * math.sqrt(exact.ahead * (1 - exact.ahead) / 20_000), rel=0.05)
    assert sum(p for _, p in est.distribution) == pytest.approx(1.0)
    again = real_money(0.1, [9, 14], 100, 20, 50, 100.0, work=10, seed=3, samples=20_000)
    assert again.distribution == est.distribution                # seeded: the same estimate
    assert "ahead_margin" in est.to_json() and "ahead_margin" not in exact.to_json()


def test_a_session_that_never_bets_keeps_the_money():
    m = real_money(5, [1], 100, 20, 50, 100.0)       # a bet of 65 is more than the 50 allowed
    assert m.distribution == [(100.0, 1.0)] and m.expected == 0.0 and m.ahead == 0.0
    assert m.outcomes == {"Tied": 1.0}


def test_odds_shows_the_real_money_and_the_table_limit_by_cause(capsys):
    import json

    from simhost.cli.main import main
    assert main(["odds", "--base-unit", "0.1", "0.2", "--progression", "9", "14", "--no-progress", "--seed", "1",
                 "--json"]) == 0
    rows = json.loads(capsys.readouterr().out)
    for row in rows:
        live, m = row["live"], row["money"]
        assert sum(row["live"]["table_limit"].values()) == pytest.approx(live["Table Limit"], abs=1e-9)
        assert m["expected"] == pytest.approx(-live["expected_staked"] / 37, rel=1e-12)
        assert m["exact"] and sum(p for _, p in m["distribution"]) == pytest.approx(1.0, abs=1e-9)
        assert 0 < m["ahead"] < 1 and m["states"] > 0
    assert main(["odds", "--base-unit", "0.1", "--progression", "9", "14", "--no-progress", "--seed", "1"]) == 0
    text = capsys.readouterr().out
    assert "Table Limit: stopped before the loss floor 40.67 %" in text
    assert "leaves with more than it brought in 65.84 % of sessions" in text


def test_a_chain_too_large_to_follow_is_sampled_straight_from_the_books(monkeypatch):
    from simhost.exact import money
    exact = real_money(0.2, [1, 3], 30, 15, 30, 20.0)
    monkeypatch.setattr(money, "MAX_CHAIN", 10)
    est = real_money(0.2, [1, 3], 30, 15, 30, 20.0, seed=5)
    assert not est.exact and est.states > 10
    assert abs(est.ahead - exact.ahead) < 2 * est.margin
    se = math.sqrt(sum((x - exact.initial - exact.mean) ** 2 * p for x, p in exact.distribution) / est.sessions)
    assert abs(est.mean - exact.mean) < 4 * se
    for name, p in exact.outcomes.items():
        assert abs(est.outcomes.get(name, 0.0) - p) < 4 * math.sqrt(p * (1 - p) / est.sessions) + 1e-9


def test_play_tells_the_real_money_before_the_session_where_it_is_solved_at_once(capsys, tmp_path):
    from simhost.cli.main import main
    from simhost.exact import money
    main(["play", "--base-unit", "0.1", "--progression", "9,14", "--seed", "3", "--no-graph", "--data",
          str(tmp_path)])
    before = capsys.readouterr().out.partition("\n\n")[0]
    assert "Table Limit: stopped before the loss floor 40.67 %" in before
    assert "leaves with more than it brought in 65.84 % of sessions (exact" in before
    # Where a person waits nothing is sampled: past the bound the figures are left out.
    big = live_odds(0.01, [1, 2, 4, 8], 100, 20, 50, table_max=20.0)
    assert money.of_live(0.01, [1, 2, 4, 8], 100, 20, 50, 20.0, big, interactive=True) is None
    small = live_odds(0.1, [9, 14], 100, 20, 50, table_max=100.0)
    assert money.of_live(0.1, [9, 14], 100, 20, 50, 100.0, small, interactive=True).exact


def test_the_report_gives_the_exact_odds_and_the_real_money(capsys, tmp_path):
    import email
    from email import policy

    from simhost.cli.main import main
    main(["play", "--base-unit", "0.1", "--progression", "9,14", "--seed", "3", "--no-graph", "--data",
          str(tmp_path)])
    (eml,) = (tmp_path / "outbox").glob("*.eml")
    msg = email.message_from_bytes(eml.read_bytes(), policy=policy.default)
    text = msg.get_body(("plain",)).get_content()
    assert "Won 59.33 %, Lost 0.00 %, Tied 0.00 %, Table Limit 40.67 %" in text
    assert "Table Limit: stopped before the loss floor 40.67 %" in text
    assert "real money: -1.06 EUR on average; leaves with more than it brought in 65.84 % of sessions (exact" in text


def test_the_page_s_odds_carry_the_real_money_without_its_distribution():
    from simhost.formserver import odds_endpoint as page
    unit, s = page.settings("base_unit=0.1&balance=100&goal=20&max_loss=50&progression=9,14&table=classic")
    got = page.solve(unit, s, 100_000)
    m = real_money(0.1, [9, 14], 100, 20, 50, 100.0)
    assert got["money"]["ahead"] == pytest.approx(m.ahead, abs=1e-12) and got["money"]["exact"]
    assert "distribution" not in got["money"]
    assert got["live"]["table_limit"]["floor"] == pytest.approx(got["live"]["Table Limit"], abs=1e-9)


# The compiled layered solve against SciPy's sparse LU of the same layers.
REFERENCE = [
    # base unit, progression, balance, goal, loss limit, table max
    pytest.param((0.1, [1], 100, 20, 50, 100.0), id="one step"),
    pytest.param((0.1, [9, 14], 100, 20, 50, 100.0), id="two steps"),
    pytest.param((0.01, [1, 2, 4, 8], 10, 5, 10, 20.0), id="four steps on a cent's lattice"),
    pytest.param((0.07, [1, 3, 5], 100, 30, 60, 20.0), id="three steps"),
    pytest.param((1, [1, 2, 4], 60, 20, 40, 1.5), id="a step above the table's most"),
    pytest.param((0.004, [1, 10], 10, 5, 10, 100.0), id="a stake that pays nothing"),
    pytest.param((0.125, [1, 2], 10, 5, 10, 100.0), id="a half cent rounded to even"),
    pytest.param((5, [1], 100, 20, 50, 100.0), id="stopped by its first checks"),
    pytest.param((0.5, [2, 1], 30, 10, 30, 100.0), id="a falling progression"),
]


def _same_money(got, want, close):
    assert got.exact and want.exact
    assert got.initial == want.initial
    dg, dw = dict(got.distribution), dict(want.distribution)
    assert max(abs(dg.get(k, 0.0) - dw.get(k, 0.0)) for k in dg.keys() | dw.keys()) <= close
    assert got.ahead == pytest.approx(want.ahead, abs=close)
    assert got.staked == pytest.approx(want.staked, rel=1e-10, abs=1e-12)
    assert got.expected == pytest.approx(want.expected, rel=1e-10, abs=1e-12)
    assert got.outcomes.keys() == want.outcomes.keys()
    for name, p in want.outcomes.items():
        assert got.outcomes[name] == pytest.approx(p, abs=close)
    for cause, p in want.table_limit.items():
        assert got.table_limit[cause] == pytest.approx(p, abs=close)
    assert got.unaccounted == pytest.approx(want.unaccounted, abs=close)


@pytest.mark.parametrize("settings", REFERENCE)
def test_the_compiled_layers_give_the_reference_s_real_money(settings):
    from simhost.exact import money
    got, want = money.real_money(*settings, samples=0), money._check(*settings)
    _same_money(got, want, 1e-11)
    # The same stop: all but TOLERANCE has ended, within a few layers near the rounding.
    assert got.unaccounted <= money.TOLERANCE and want.unaccounted <= money.TOLERANCE
    assert abs(got.states - want.states) <= 0.05 * want.states


@pytest.mark.parametrize("tolerance", [1e-3, 1e-7])
@pytest.mark.parametrize("settings", REFERENCE[:4] + REFERENCE[5:6])
def test_a_coarse_tolerance_stops_both_after_the_same_layers(settings, tolerance, monkeypatch):
    from simhost.exact import money
    monkeypatch.setattr(money, "TOLERANCE", tolerance)
    got, want = money.real_money(*settings, samples=0), money._check(*settings)
    assert got.states == want.states and got.unaccounted > tolerance / 1e4
    _same_money(got, want, 1e-12)


@pytest.mark.parametrize("tolerance", [1e-15, 0.0])
@pytest.mark.parametrize("settings", REFERENCE[:2] + REFERENCE[5:6])
def test_a_tolerance_below_the_rounding_ends_where_the_layers_run_out(settings, tolerance, monkeypatch):
    from simhost.exact import money
    monkeypatch.setattr(money, "TOLERANCE", tolerance)
    got, want = money.real_money(*settings, samples=0), money._check(*settings)
    _same_money(got, want, 1e-11)
    assert abs(got.states - want.states) <= 0.1 * want.states


def _small_settings():
    from hypothesis import strategies as st
    return st.tuples(st.sampled_from([0.01, 0.05, 0.1, 0.25, 1.0]),
                     st.lists(st.integers(1, 5), min_size=1, max_size=3),
                     st.integers(5, 40), st.integers(1, 15), st.integers(1, 40),
                     st.sampled_from([None, 0.5, 20.0]))


def test_random_small_settings_solve_as_the_reference_does():
    from hypothesis import given, settings as run, HealthCheck

    from simhost.exact import amounts, money

    @run(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
    @given(_small_settings())
    def check(s):
        unit, prog, bal, goal, loss, table_max = s
        args = (unit, prog, bal, goal, min(loss, bal), table_max)
        try:
            want = money._check(*args, work=money.INTERACTIVE_WORK)
        except amounts.OutOfRange:
            with pytest.raises(amounts.OutOfRange):
                money.real_money(*args, work=money.INTERACTIVE_WORK, samples=0)
            return
        got = money.real_money(*args, work=money.INTERACTIVE_WORK, samples=0)
        _same_money(got, want, 1e-11)
        assert math.fsum(p for _, p in got.distribution) + got.unaccounted == pytest.approx(1.0, abs=1e-12)

    check()


def test_a_session_that_can_bet_for_ever_has_no_real_money():
    from simhost.exact import amounts
    with pytest.raises(amounts.OutOfRange, match="never end"):
        real_money(0.001, [1], 10, 5, 10, 100.0)         # every stake is 0.00


class Wheel:
    """The sampler's generator in plain Python: xoshiro256** seeded by
    splitmix64, a pocket by rejecting the lowest 2**64 mod 37 values."""
    MASK = 2**64 - 1

    def __init__(self, seed):
        self.s = []
        for _ in range(4):
            seed = (seed + 0x9E3779B97F4A7C15) & self.MASK
            z = seed
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & self.MASK
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & self.MASK
            self.s.append(z ^ (z >> 31))

    @classmethod
    def rotl(cls, x, k):
        return ((x << k) | (x >> (64 - k))) & cls.MASK

    def next(self):
        s = self.s
        out = (self.rotl((s[1] * 5) & self.MASK, 7) * 9) & self.MASK
        t = (s[1] << 17) & self.MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = self.rotl(s[3], 45)
        return out

    def pocket(self):
        while (v := self.next()) < 2**64 % rules.POCKETS:
            pass
        return v % rules.POCKETS


@pytest.mark.parametrize("seed", [0, 1, 123456789, 2**64 - 1])
def test_the_sampler_s_generator_is_the_same_stream_everywhere(seed):
    from simhost import _chains
    wheel = Wheel(seed)
    assert _chains.pockets(seed, 3000) == [wheel.pocket() for _ in range(3000)]


def test_the_sampler_s_pockets_are_even():
    from simhost import _chains
    n = 37 * 2000
    drawn = _chains.pockets(7, n)
    counts = [drawn.count(k) for k in range(rules.POCKETS)]
    sd = math.sqrt(n / 37 * (36 / 37))
    assert all(abs(c - n / 37) < 5 * sd for c in counts)


@pytest.mark.parametrize("settings, seed", [
    ((0.1, [9, 14], 100, 20, 50, 100.0), 3),
    ((1, [1, 2, 4], 60, 20, 40, 1.5), 0),
    ((0.004, [1, 10], 10, 5, 10, 100.0), 2**64 + 5),
])
def test_the_sampled_sessions_are_those_of_the_books_on_the_same_stream(settings, seed):
    """A plain-Python model plays the same books on the same generator."""
    from collections import Counter

    from simhost.exact import money
    bk = money._books(*settings)
    n = 300
    got = money._sample(bk, seed, n)
    wheel = Wheel(seed % 2**64)
    real, ends, staked, ahead = Counter(), Counter(), 0, 0
    last = len(bk.steps) - 1
    for _ in range(n):
        b, d, extra = bk.start, 0, 0
        while bk.active(b, d):
            pocket = wheel.pocket()
            staked += bk.bet[d]
            if pocket < rules.SECTOR:
                b, d = b - bk.bet[d] + bk.pay[d], 0
            else:
                extra += bk.pay[d] if pocket < rules.SECTION else 0
                b, d = b - bk.bet[d], min(d + 1, last)
        real[b + extra] += 1
        ends[b, d] += 1
        ahead += b + extra > bk.start
    assert got.distribution == [(k / 100, c / n) for k, c in sorted(real.items())]
    assert got.ahead == ahead / n and got.staked == staked / n / 100 and got.sessions == n
    outcomes = Counter()
    for (b, _), c in ends.items():
        outcomes[bk.money.outcome(b / 100)] += c
    assert got.outcomes == pytest.approx({k: c / n for k, c in outcomes.items()})


@pytest.mark.parametrize("call, error", [
    (lambda c: c.money(0, 0, 10, [1], [2], [0], [True], 1e6, -1.0, 1.5), ValueError),      # tolerance
    (lambda c: c.money(0, 0, 10, [1], [2], [0], [True], -1, -1.0, 1e-12), ValueError),     # work
    (lambda c: c.money(0, 0, 10, [1], [2], [0], [True], 1e6, -1.0), TypeError),            # arity
    (lambda c: c.money(0, 0, 10, [1], "x", [0], [True], 1e6, -1.0, 1e-12), TypeError),     # not cents
    (lambda c: c.money(0, 0, 2**70, [1], [2], [0], [True], 1e6, -1.0, 1e-12), OverflowError),
    (lambda c: c.money_sample(0, 0, 10, [1], [2], [0], [True], -1, 10, 1e6), OverflowError),  # seed
    (lambda c: c.money_sample(0, 0, 10, [1], [2], [0], [True], 1, 0, 1e6), ValueError),       # samples
    (lambda c: c.pockets(1, -1), ValueError),
])
def test_the_compiled_money_refuses_bad_arguments_before_any_arithmetic(call, error):
    from simhost import _chains
    with pytest.raises(error):
        call(_chains)


@pytest.mark.parametrize("books", [
    (0, 0, 10, [1, 2], [2], [0], [True]),             # a step without its payout
    (0, 0, 10**14, [1], [2], [0], [True]),            # past the exact range
    (0, 0, 10, [-1], [2], [0], [True]),               # a negative bet
    (0, 0, 10, [], [], [], []),                       # no progression
])
def test_inconsistent_books_are_refused_as_invalid(books):
    from simhost import _chains
    invalid = _chains.STATUSES[3]
    assert _chains.money(*books, 1e6, -1.0, 1e-12)[0] == invalid
    assert _chains.money_sample(*books, 1, 10, 1e6)[0] == invalid


@pytest.mark.parametrize("solve", [
    lambda: real_money(0.01, [1, 2, 4, 8], 20, 5, 10, 20.0, samples=0),
    lambda: real_money(0.01, [1, 2, 4, 8], 100, 20, 50, 20.0, work=10, samples=20_000),
], ids=["exact", "sampled"])
def test_other_threads_run_while_the_real_money_is_solved(solve):
    """The interpreter's lock is let go: the main thread keeps stepping while
    a solve runs on another, never stalled for the length of the solve."""
    import threading
    import time
    done = threading.Event()
    took = []

    def work():
        t = time.perf_counter()
        solve()
        took.append(time.perf_counter() - t)
        done.set()

    worker = threading.Thread(target=work)
    last, gap = time.perf_counter(), 0.0
    worker.start()
    while not done.is_set():
        now = time.perf_counter()
        gap, last = max(gap, now - last), now
    worker.join(timeout=60)
    assert took and gap < took[0] / 2, (gap, took)


CAPPED = """
import resource, sys
from simhost.exact import money
m0 = money.real_money(0.1, [1], 100, 20, 50, 100.0)          # everything loaded before the cap
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 10 * 2**20, resource.getrlimit(resource.RLIMIT_AS)[1]))
m = money.real_money(0.01, [1, 2, 4, 8, 16], 20, 5, 10, 20.0, samples=2000, seed=1)   # factors of some 30 MB
print(m.exact, m.sessions)
"""


def test_factors_too_large_for_the_process_s_memory_are_sampled_instead():
    """A form server's solver has its memory capped: a chain whose factors do
    not fit there is estimated, not an error."""
    import os
    import subprocess
    import sys
    from simhost.formserver.odds_endpoint import under_sanitizer
    if under_sanitizer() or not os.path.exists("/proc/self/statm"):
        pytest.skip("no cap on address space here")
    done = subprocess.run([sys.executable, "-P", "-c", CAPPED], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "2000"]
