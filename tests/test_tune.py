"""The tuner: its best re-scored by odds, confirmed by seeded sessions at the
simulated table, never past the limit, and its objectives and caps."""
import json
import math
import shlex

import pytest

from simhost.exact import view as oddsview
from simhost.base import rules
from simhost.session import session
from simhost.cli.main import build_parser, main
from simhost.exact import tune

import playing


@pytest.fixture(scope="module")
def tuned_json():
    import io
    out = io.StringIO()
    assert main(["tune", "--max-steps", "3", "--no-progress", "--json", "--top", "3"], out=out) == 0
    return json.loads(out.getvalue())


def test_the_best_rescored_by_odds_gives_the_same_figures(tuned_json, capsys):
    best = tuned_json["candidates"][0]
    assert main(["odds", "--base-unit", str(best["base_unit"]), "--progression",
                 ",".join(f"{m:g}" for m in best["progression"]), "--no-progress", "--seed", "1", "--json"]) == 0
    row = json.loads(capsys.readouterr().out)[0]
    for key in ("Won", "Lost", "Tied", "Table Limit", "expected_bets", "expected_staked", "table_limit"):
        assert row["live"][key] == best["live"][key], key
    assert row["money"] == best["money"]
    assert tuned_json["limit"]["Won"] >= best["live"]["Won"]
    assert tuned_json["limit"]["money"] > tuned_json["limit"]["Won"]
    assert best["live"]["Won"] > 0.59      # far above the 3.63 % of the defaults
    assert [c["live"]["Won"] for c in tuned_json["candidates"]] == \
        sorted((c["live"]["Won"] for c in tuned_json["candidates"]), reverse=True)


def test_the_command_it_prints_plays_the_best(tuned_json, tmp_path):
    best = tuned_json["candidates"][0]
    words = shlex.split(best["command"])
    args = build_parser().parse_args(words[1:])
    assert args.command == "play" and args.base_unit == best["base_unit"]
    assert args.progression == best["progression"]
    assert (args.balance, args.goal, args.max_loss, args.table) == (100, 20, 50, "classic")
    # Its chance of winning, confirmed by seeded sessions at the simulated table.
    n = 1500
    won = sum(playing.play(base_unit=args.base_unit, progression=args.progression,
                                               seed=seed, graph=False, data_dir=str(tmp_path)).record[7] == "Won"
              for seed in range(n))
    p = best["live"]["Won"]
    assert abs(won / n - p) < 4 * math.sqrt(p * (1 - p) / n)


@pytest.mark.parametrize("table, money, max_bet", [
    ("classic", (100, 20, 50), None),
    ("speed", (60, 30, 60), 20.0),
    ("micro", (30, 10, 20), None),
])
def test_no_setting_scored_passes_the_limit_or_the_cap(table, money, max_bet):
    s = oddsview.Settings([1.0], *money, table=table)
    t = tune.search(s, max_steps=3, max_bet=max_bet, budget=1500)
    booked, _ = t.limit
    assert len(t.scored) > 20
    for c in t.scored:
        assert c.won <= booked.won + booked.tolerance
        assert len(c.progression) <= 3
        if max_bet is not None:
            assert all(rules.step(x / 100, 1.0).bet <= max_bet for x in c.stakes)
    assert t.best[0].won == max(c.won for c in t.scored)
    assert t.best[0].won > 0.8 * booked.won


def test_progress_counts_the_lengths_searched_and_the_settings_scored():
    s = oddsview.Settings([1.0], 100, 20, 50, table="classic")
    calls = []
    t = tune.search(s, max_steps=3, budget=1500, progress=lambda *a: calls.append(a))
    assert {total for _, _, total in calls} == {3}
    assert [searched for _, searched, _ in calls] == sorted(searched for _, searched, _ in calls)
    assert calls[-1][:2] == (len(t.scored), 3)
    assert [n for n, _, _ in calls] == sorted(n for n, _, _ in calls)


def test_the_least_loss_for_a_chance_of_winning_at_least_given():
    s = oddsview.Settings([1.0], 100, 20, 50, table="classic")
    t = tune.search(s, max_steps=2, objective=tune.Objective(0.5), budget=2000)
    best = t.best[0]
    assert best.won >= 0.5
    assert best.loss == min(c.loss for c in t.scored if c.won >= 0.5)
    assert best.loss < max(c.loss for c in t.scored if c.won >= 0.5)


def test_the_text_names_the_limit_the_player_s_settings_and_the_night(capsys):
    assert main(["tune", "--max-steps", "2", "--no-progress", "--sessions", "10", "--risk", "30"]) == 0
    text = capsys.readouterr().out
    assert text.startswith("Best settings for a balance of 100.00")      # no bar drawn, no blank line
    assert "The most any betting system can reach with this money at this table: 60.63 %" in text
    assert "Your settings (base unit 0.10, progression 1) win 3.63 %." in text
    assert "A night of 10 sessions" in text and "chance of losing more than 30.00 EUR" in text
    assert "orvanta play --base-unit 0.10 --progression" in text


def test_a_setting_is_the_base_unit_dividing_its_stakes():
    assert tune.setting_of((90, 140)) == (0.1, (9, 14))
    assert tune.setting_of((40, 60, 100)) == (0.2, (2, 3, 5))
    assert tune.setting_of((87,)) == (0.87, (1,))


def test_money_that_no_bet_fits_gets_no_command_to_play(capsys):
    assert main(["tune", "--max-loss", "1", "--no-progress"]) == 0       # 1.30 is the smallest bet
    text = capsys.readouterr().out
    assert "No setting of the strategy can reach the goal with this money at this table." in text
    assert "orvanta play" not in text
