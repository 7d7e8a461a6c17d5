"""A night of sessions back to back: the convolution against direct
enumeration of every combination of sessions, and its figures."""
import itertools
from collections import defaultdict

import pytest

from simhost.exact import night
from simhost.exact.money import real_money


@pytest.fixture(scope="module")
def session():
    m = real_money(1.0, [1], 50, 10, 40, 100.0)      # a few hundred real-money ends
    assert m.exact and len(m.distribution) > 100
    return m


@pytest.mark.parametrize("settings, n", [
    ((1.0, [2, 1], 40, 10, 40), 2),
    ((1.0, [2, 1], 40, 10, 40), 3),
    ((1.0, [1], 50, 10, 40), 2),
    ((1.0, [1], 50, 10, 40), 1),
])
def test_the_night_is_every_combination_of_sessions_summed(settings, n):
    session = real_money(*settings, 100.0)
    direct = defaultdict(float)
    results = [(round((x - session.initial) * 100), p) for x, p in session.distribution]
    for combo in itertools.product(results, repeat=n):
        total, chance = 0, 1.0
        for c, p in combo:
            total += c
            chance *= p
        direct[total] += chance
    nt = night.night(session, n, risk=15)
    got = {round(x * 100): p for x, p in nt.distribution}
    assert set(got) <= set(direct)
    for k, p in direct.items():
        assert got.get(k, 0.0) == pytest.approx(p, abs=1e-14)
    assert nt.expected == pytest.approx(n * session.expected, rel=1e-12)
    assert nt.expected == pytest.approx(sum(k / 100 * p for k, p in direct.items()), rel=1e-9)
    assert nt.ahead == pytest.approx(sum(p for k, p in direct.items() if k > 0), abs=1e-12)
    assert nt.risk_chance == pytest.approx(sum(p for k, p in direct.items() if k < -1500), abs=1e-12)
    below = sum(p for k, p in direct.items() if k < round(nt.points[50] * 100))
    assert below < 0.5 <= below + direct[round(nt.points[50] * 100)]


def test_a_long_night_keeps_its_mass_and_mean_through_the_fft(session):
    nt = night.night(session, 100, hours_per_session=0.5)
    assert sum(p for _, p in nt.distribution) + nt.cut == pytest.approx(1.0, abs=1e-9)
    assert sum(x * p for x, p in nt.distribution) == pytest.approx(100 * session.expected, rel=1e-6)
    assert nt.points[5] < nt.points[50] < nt.points[95]
    assert nt.hours == 50.0


def test_odds_and_tune_carry_a_night_of_sessions(capsys):
    import json

    from simhost.cli.main import main
    assert main(["odds", "--progression", "9,14", "--sessions", "20", "--risk", "40", "--no-progress", "--seed", "1",
                 "--json"]) == 0
    row = json.loads(capsys.readouterr().out)[0]
    nt = row["night"]
    assert nt["sessions"] == 20 and nt["expected"] == pytest.approx(20 * row["money"]["expected"], rel=1e-12)
    assert nt["points"]["5%"] < nt["points"]["50%"] < nt["points"]["95%"]
    assert 0 < nt["risk_chance"] < 1 and nt["hours"] > 0
    assert main(["tune", "--max-steps", "2", "--sessions", "20", "--no-progress", "--json", "--top", "1"]) == 0
    best = json.loads(capsys.readouterr().out)["candidates"][0]
    assert best["night"]["expected"] == pytest.approx(20 * best["money"]["expected"], rel=1e-12)
