"""The exact odds where the player decides: odds, best-unit and play."""
import json
import os

import pytest

from simhost import exact as odds
from simhost.cli.main import main
from simhost.cli.commands import play as play_command
from simhost.casino.catalogue import TABLES, to_amount

LIVE_KEYS = {"Won", "Lost", "Tied", "Table Limit", "never", "expected_bets", "expected_staked",
             "expected_balance", "states"}
OFFLINE_KEYS = {"yes", "no", "none", "expected_spins", "states"}


def test_odds_json_holds_the_exact_odds_of_the_players_settings(capsys, tmp_path):
    argv = ["odds", "--base-unit", "0.1", "0.2", "--balance", "50", "--goal", "10", "--max-loss", "25",
            "--progression", "1,2,4", "--table", "micro", "--seed", "1", "--no-progress", "--json",
            "--picture", "--data", str(tmp_path)]
    assert main(argv) == 0
    rows = json.loads(capsys.readouterr().out)
    assert [r["base_unit"] for r in rows] == [0.1, 0.2]
    for r in rows:
        assert OFFLINE_KEYS <= set(r["offline"]) and LIVE_KEYS <= set(r["live"])
        exact = odds.live_odds(r["base_unit"], [1, 2, 4], 50, 10, 25,
                               table_max=to_amount(TABLES["micro"].max_number))
        assert r["live"]["Won"] == exact.outcomes["Won"]
        assert r["offline"]["yes"] == odds.offline_odds(r["base_unit"], 50, 10, 25).yes
        assert 0 <= r["estimate_percent"] <= 100
    assert len(os.listdir(tmp_path / "graphs")) == 2


def test_odds_table_says_what_the_estimate_is_and_shows_the_table_money(capsys):
    assert main(["odds", "--no-progress", "--seed", "1", "--progression", "1,2"]) == 0
    out = capsys.readouterr().out
    assert "does not describe the live strategy you play" in out
    assert "not the booked" in out and "Sectors and the wait change how long" in out


def test_a_setting_that_never_ends_is_reported_as_such(capsys):
    assert main(["odds", "--base-unit", "0.004", "--no-progress", "--seed", "1", "--json"]) == 0
    (row,) = json.loads(capsys.readouterr().out)
    assert row["live"]["never"] == 1.0 and row["live"]["expected_bets"] is None
    assert main(["odds", "--base-unit", "0.004", "--no-progress", "--seed", "1"]) == 0
    assert "never ends" in capsys.readouterr().out


@pytest.mark.parametrize("argv, named", [
    (["odds", "--base-unit", "1e300"], "the base unit from the command line (1e+300)"),
    (["odds", "--base-unit", "0.1", "1e300"], "the base unit from the command line (1e+300)"),
    (["odds", "--balance", "1e300"], "the balance from the command line (1e+300)"),
    (["odds", "--progression", "1,1e20"], "the progression's multiplier 1e+20 from the command line"),
    (["best-unit", "--goal", "1e300"], "the goal from the command line (1e+300)"),
])
def test_amounts_above_what_the_table_holds_are_refused_in_one_line(argv, named, capsys):
    assert main([*argv, "--no-progress"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.startswith(f"orvanta: error: {named} ")
    assert "more than the table can hold (90,071,992,547,409.91" in captured.err
    assert captured.err.endswith("; nothing was worked out\n") and captured.err.count("\n") == 1


@pytest.mark.parametrize("argv, said", [
    (["--goal", "0"], "the goal is reached before the first bet"),
    (["--max-loss", "0"], "the session ends as Tied before the first bet"),
])
def test_a_session_that_never_bets_is_said_so_and_shows_no_negative_zero(argv, said, capsys):
    assert main(["odds", "--no-progress", "--seed", "1", *argv]) == 0
    out = capsys.readouterr().out
    assert f"Exact odds: {said}; nothing is staked and the balance stays 100.00 EUR." in out
    assert "-0.00" not in out and "states)" not in out
    assert main(["odds", "--no-progress", "--seed", "1", "--json", *argv]) == 0
    (row,) = json.loads(capsys.readouterr().out)
    assert all(str(v) != "-0.0" for v in row["live"].values())


def test_best_unit_says_when_no_unit_can_win(capsys):
    # A loss limit below every bet of the table: no session ever places one.
    assert main(["best-unit", "--table", "vip", "--balance", "100", "--goal", "10", "--max-loss", "5",
                 "--seed", "1", "--no-progress"]) == 0
    assert "no base unit of this table can win" in capsys.readouterr().out


def test_best_unit_says_when_the_module_and_the_exact_odds_disagree(capsys):
    argv = ["best-unit", "--table", "micro", "--balance", "20", "--goal", "5", "--max-loss", "10",
            "--progression", "1,2", "--seed", "2", "--no-progress"]
    assert main(argv) == 0
    out = capsys.readouterr().out
    assert "Exact odds: 0.25 EUR wins" in out and "The two disagree" in out


def test_play_prints_the_odds_first_and_keeps_them_with_the_result(capsys, tmp_path, monkeypatch):
    kept = []
    real = play_command.play_and_report

    def spy(settings, wiring, out, **kw):
        kept.append(kw["odds"])
        return real(settings, wiring, out, **kw)
    monkeypatch.setattr(play_command, "play_and_report", spy)
    assert main(["play", "--data", str(tmp_path), "--seed", "3", "--progression", "1,2", "--no-graph"]) == 0
    out = capsys.readouterr().out
    assert out.index("Exact odds of these settings") < out.index("Outcome:")
    (o,) = kept
    assert o.live.outcomes == pytest.approx(odds.live_odds(0.1, [1.0, 2.0], 100, 20, 50,
                                                           table_max=100.0).outcomes)


def test_session_result_carries_the_odds_it_was_given(tmp_path):
    from simhost.session.session import Settings, Wiring, play
    marker = object()
    result = play(Settings(seed=1, graph=False, goal=0.0), Wiring(data_dir=str(tmp_path)), odds=marker)
    assert result.odds is marker
