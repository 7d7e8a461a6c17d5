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
