"""Exact odds of the live strategy: closed forms, rationals from the rules,
and seeded sessions of the built strategy against a quick scripted host."""
import math
import random
import types

import pytest

import model_odds
from simhost.exact import OUTCOMES, live_odds

Q = 26 / 37   # a bet misses its 11-number sector


@pytest.mark.parametrize("args, table_max, bets", [
    # Every hit reaches the goal, and the floor allows this many bets.
    ((1, [1], 100, 10, 26), None, 2),
    ((1, [1, 2, 4], 100, 20, 91), None, 3),
    ((1, [1, 2, 4], 100, 20, 91), 2.0, 2),     # the table takes at most 2 per number
    ((0.5, [1], 100, 5, 13), None, 2),        # the second hit lands on the goal line exactly
])
def test_one_hit_wins_so_won_is_one_minus_missing_every_allowed_bet(args, table_max, bets):
    r = live_odds(*args, table_max=table_max)
    assert r.outcomes["Won"] == pytest.approx(1 - Q**bets, rel=1e-12)
    assert r.outcomes["Table Limit"] == pytest.approx(Q**bets, rel=1e-12)
    assert r.expected_bets == pytest.approx((1 - Q**bets) / (11 / 37), rel=1e-12)


@pytest.mark.parametrize("args, table_max", [
    ((1, [1], 20, 10, 15), None),
    ((0.125, [1, 2], 6, 3, 6), None),          # 0.125 rounds to 0.12 per number
    ((0.3, [1, 2, 4], 10, 2, 8), None),        # runs that miss three times lose
    ((0.5, [1, 2, 3], 20, 5, 20), 1.0),        # step 3 is above the table's limit
    ((0.07, [1, 3], 3.3, 1.1, 3.3), None),
    ((0.1, [0, 1], 2, 1, 2), None),            # step 1 stakes nothing
])
def test_agrees_with_the_rules_in_exact_rationals(args, table_max):
    exact, states = model_odds.live(*args, table_max=table_max)
    assert states < 400
    r = live_odds(*args, table_max=table_max)
    by_outcome = dict.fromkeys(OUTCOMES, 0)
    for b, p in exact.items():
        by_outcome[model_odds.live_outcome(b, *args[2:])] += p
    for k in OUTCOMES:
        assert r.outcomes[k] == pytest.approx(float(by_outcome[k]), abs=1e-12)
    assert dict(r.final_balances) == pytest.approx({b: float(p) for b, p in exact.items() if p}, abs=1e-12)
    assert sum(r.outcomes.values()) == pytest.approx(1.0, abs=1e-12)
    assert r.expected_balance == pytest.approx(float(sum(b * p for b, p in exact.items())), abs=1e-9)


class QuickHost:
    """The host operations a session needs, answering at once: every window
    open, every spin read, results from a seeded wheel."""

    def __init__(self, rng, table_max):
        self.rng = rng
        self.table_max = table_max
        self.record = None
        self.module = types.ModuleType("Rotamo")
        for name in ("is_light", "mute", "speak_message", "adjust_length_section", "click_at_base_unit",
                     "click_on_the_wheel", "click_at_double", "click_on_black", "click_at_undo",
                     "save_balance", "send_email"):
            setattr(self.module, name, lambda *a, **k: False)
        self.module.can_I_bet = lambda casino, table: True
        self.module.bet_time_closed = lambda casino, table: True
        self.module.result_check = lambda casino, table, n: self.rng.randrange(37)
        self.module.max_bets = lambda casino, table: [self.table_max, 10**9]
        self.module.get_base_units = lambda *a: [0.1]
        self.module.optimize_bet_placement = lambda *a: "Old way"
        self.module.find_best_combination = lambda *a: {}
        self.module.format_time = lambda s: s
        self.module.save_data = self._save

    def _save(self, record):
        self.record = record


@pytest.fixture
def quick(orv, monkeypatch):
    clock = types.ModuleType("time")
    clock.time = lambda: 0.0
    clock.sleep = lambda s: None
    monkeypatch.setattr(orv, "time", clock)

    def play(settings, table_max, sessions, seed):
        host = QuickHost(random.Random(seed), table_max)
        monkeypatch.setattr(orv, "Rotamo", host.module)
        bu, prog, bal, goal, ml, sectors, wait = settings
        counts = dict.fromkeys(OUTCOMES, 0)
        for _ in range(sessions):
            orv.Orvanta_Strategy("C", "T", "EUR", bu, bal, goal, ml, [sectors, prog, wait], "a@b", 1, False)
            counts[host.record[7]] += 1
        return counts
    return play


@pytest.mark.parametrize("settings, table_max", [
    ((1, [1, 2, 4], 60, 20, 40, [1], 0), 100.0),
    ((0.125, [1, 2], 10, 5, 10, [2], 2), 100.0),       # tie-rounding base unit, with watching
    ((0.5, [1, 2, 4], 20, 10, 20, [1, 4], 1), 100.0),   # runs with three misses lose
    ((0.5, [1, 2, 4, 8], 40, 10, 40, [3], 0), 1.5),     # steps 3 and 4 above the table's limit
])
def test_seeded_sessions_of_the_strategy_land_on_the_exact_odds(quick, settings, table_max):
    sessions = 600
    counts = quick(settings, table_max, sessions, seed=11)
    bu, prog, bal, goal, ml, sectors, wait = settings
    r = live_odds(bu, prog, bal, goal, ml, table_max=table_max, sectors=sectors, wait=wait)
    for k in OUTCOMES:
        p = r.outcomes[k]
        se = math.sqrt(max(p * (1 - p), 1e-12) / sessions)
        assert abs(counts[k] / sessions - p) < 4 * se + 1e-9, (k, counts, r.outcomes)


def test_sectors_and_wait_change_the_duration_not_the_outcome():
    base = live_odds(0.5, [1, 2], 30, 10, 30)
    for sectors, wait in (([1], 3), ([2, 5], 1), ([6], 0)):
        r = live_odds(0.5, [1, 2], 30, 10, 30, sectors=sectors, wait=wait)
        assert r.outcomes == pytest.approx(base.outcomes, abs=1e-12)
    assert live_odds(0.5, [1, 2], 30, 10, 30, sectors=[1], wait=0).expected_spins == base.expected_bets
    assert live_odds(0.5, [1, 2], 30, 10, 30, sectors=[2, 5], wait=1).expected_spins is None


def test_expected_spins_with_watching_match_sampled_sessions(orv, monkeypatch):
    # One sector, wait 2: spins to get primed and hit, then the bets; a run
    # that missed twice or more has primed its sector again already.
    settings = (0.5, [1, 2], 20, 6, 20, [1], 2)
    r = live_odds(*settings[:5], sectors=[1], wait=2)
    rng = random.Random(5)
    host = QuickHost(rng, 100.0)
    spins = []
    host.module.save_balance = lambda values: spins.append(values[-1])
    clock = types.ModuleType("time")
    clock.time, clock.sleep = (lambda: 0.0), (lambda s: None)
    monkeypatch.setattr(orv, "time", clock)
    monkeypatch.setattr(orv, "Rotamo", host.module)
    n = 400
    for _ in range(n):
        orv.Orvanta_Strategy("C", "T", "EUR", 0.5, 20, 6, 20, [[1], [1, 2], 2], "a@b", 1, False)
    read = spins[0::2]                     # save_balance(spins) first: its last x is the spins read
    mean = sum(read) / n
    sd = math.sqrt(sum((x - mean) ** 2 for x in read) / (n - 1))
    assert abs(mean - r.expected_spins) < 4 * sd / math.sqrt(n)


def test_a_base_unit_whose_stakes_round_to_nothing_never_ends():
    r = live_odds(0.004, [1], 100, 20, 50)
    assert r.never == 1.0 and r.expected_bets is None and r.expected_balance is None
    assert sum(r.outcomes.values()) == 0.0
    assert any("never ends" in n for n in r.notes)


def test_table_money_result_is_minus_a_37th_of_the_staked_not_the_booked_balance():
    r = live_odds(0.1, [1, 2, 4], 100, 20, 50)
    assert r.expected_table_result == pytest.approx(-r.expected_staked / 37)
    booked = r.expected_balance - 100
    assert booked < r.expected_table_result      # the strategy books 2 covered pockets as losses


def test_the_issue_settings_have_about_the_stated_state_counts():
    assert 15000 < live_odds(0.01, [1, 2, 4], 50, 5, 50).states < 17000
    assert 19000 < live_odds(0.125, [1, 2], 100, 10, 100).states < 22000


def test_a_state_space_above_the_bound_is_reported_with_its_size():
    r = live_odds(0.01, [1, 2, 4], 1000, 1000, 1000, max_states=100_000)
    assert not r.solved and r.states > 100_000 and r.outcomes == {}
    assert str(100_000) in r.notes[0].replace(",", "")


def test_session_ended_by_its_first_checks():
    assert live_odds(0.1, [1], 100, 0, 50).outcomes["Won"] == 1.0       # goal 0
    r = live_odds(5, [1], 100, 20, 50)                                   # 65 > the 50 allowed
    assert r.outcomes["Tied"] == 1.0 and r.expected_bets == 0.0


# --- Where a person waits ------------------------------------------------------

@pytest.fixture
def slow_to_wait_for(monkeypatch):
    """The work a person may wait for, cut down so that play_opts()'s chain
    of 161,621 states is beyond it."""
    from simhost.exact import live
    monkeypatch.setattr(live, "INTERACTIVE_WORK", 1e6)


def play_opts(**kw):
    base = dict(base_unit=0.01, progression=[1, 2, 4], balance=1000, goal=40, max_loss=500, table="micro",
                sectors=[1, 2, 3], wait=0, seed=9, currency="EUR")
    base.update(kw)
    return types.SimpleNamespace(**base)


def test_play_shows_the_modules_estimate_when_the_exact_odds_cannot_be_solved_while_it_waits(slow_to_wait_for):
    from simhost.cli import estimates as analysis
    from simhost.exact import view as oddsview
    from simhost.cli.commands import play
    opts = play_opts()
    odds = play.exact_odds(opts)
    assert not odds.live.solved and "while you wait" in odds.live.notes[0]
    expected = analysis.odds([opts.base_unit], opts.balance, opts.goal, opts.max_loss, seed=opts.seed,
                             progress=False)[0].percent
    assert odds.estimate_percent == expected
    [line] = oddsview.describe_live(odds, "EUR", opts.balance)
    assert f"{expected:.2f} ± {odds.margin:.2f} %" in line and "estimate is shown instead" in line


def test_play_says_plainly_when_no_estimate_is_shown(monkeypatch, slow_to_wait_for):
    from simhost.cli import estimates as analysis
    from simhost.host import engine
    from simhost.exact import view as oddsview
    from simhost.cli.commands import play

    def missing(*args, **kwargs):
        raise engine.EngineMissing("not installed")
    monkeypatch.setattr(analysis, "odds", missing)
    odds = play.exact_odds(play_opts())
    assert odds.estimate_percent is None
    assert oddsview.describe_live(odds, "EUR", 1000) == [f"Exact odds: {odds.live.notes[0]}; no estimate is shown either."]


def test_play_solves_what_it_can_while_it_waits_and_shows_no_estimate_then():
    from simhost.cli.commands import play
    odds = play.exact_odds(play_opts(balance=100, goal=20, max_loss=50, progression=[1, 2]))
    assert odds.live.solved and odds.estimate_percent is None
