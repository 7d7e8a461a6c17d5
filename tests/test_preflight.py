"""Settings that make a session pointless or surprising are named before it
starts; one that can never end is refused unless asked for."""
import json

import pytest

from simhost.session import preflight
from simhost.cli.main import main
from simhost.records.storage import Store
from simhost.casino.catalogue import TABLES

BASE = ["--seed", "3", "--no-graph"]


@pytest.mark.parametrize("argv, warned, refused", [
    # every stake rounds to 0.00: the session could only run until the table closes
    (["--base-unit", "0.001"], [], "every stake rounds to 0.00 (base unit 0.001 × 1): the balance never "
                                   "moves, so the session can never end; give --allow-endless"),
    (["--base-unit", "0.004", "--progression", "1,1"], [], "can never end"),
    # the table's chips cannot lay the stake: what the table will hold instead
    (["--table", "speed", "--base-unit", "0.1"],
     ["the speed table's chips (0.20, 1.00, 5.00, 25.00, 100.00) cannot make every stake: per number the "
      "table will hold 0.00 for 0.10 (nothing)"], None),
    (["--table", "speed", "--base-unit", "0.2", "--progression", "1,1.5"],
     ["per number the table will hold 0.20 for 0.30"], None),
    # a unit finer than a cent is changed by the stake's rounding
    (["--table", "micro", "--base-unit", "0.015"],
     ["stakes are whole cents: the base unit 0.015 × 1 is 0.01 per number"], None),
    (["--base-unit", "0.125", "--progression", "1,2"], ["the base unit 0.125 × 1 is 0.12 per number"], None),
    # a loss floor below zero
    (["--max-loss", "500"], ["the loss limit 500.00 is above the balance 100.00: the loss floor is -400.00"],
     None),
    # limits that end the session before its first bet
    (["--base-unit", "1000", "--balance", "100000", "--max-loss", "50000"],
     ["no bet is ever placed: the first stake 1,000.00 per number is above the classic table's most per "
      "number 100.00"], None),
    (["--base-unit", "5"], ["the first bet of 65.00 (13 × 5.00) would take the balance below the loss "
                            "floor 50.00"], None),
    (["--goal", "0"], ["a goal of 0.00 ends the session at once as Won, before any bet"], None),
    # a progression that climbs past the table's limit
    (["--base-unit", "1", "--progression", "1,2,4,8,16,32,64,128", "--balance", "5000", "--max-loss", "5000"],
     ["from step 8 of the progression the stake 128.00 per number is above the classic table's most per "
      "number 100.00: a run of 7 loss(es) ends the session (Table Limit)"], None),
    # ordinary settings: nothing to say
    (["--base-unit", "0.1", "--progression", "1,1,2,3"], [], None),
    # exactly on a limit is still allowed: a first stake of the table's most per number, a first
    # bet that lands the balance on the loss floor
    (["--base-unit", "100", "--balance", "10000", "--max-loss", "5000"], [], None),
    (["--base-unit", "0.1", "--max-loss", "1.3"], [], None),
])
def test_settings_are_warned_about_or_refused_before_the_session(tmp_path, capsys, argv, warned, refused):
    code = main(["play", *argv, *BASE, "--data", str(tmp_path)])
    err = capsys.readouterr().err
    warnings = [line for line in err.splitlines() if line.startswith("warning: ")]
    for text in warned:
        assert any(text in w for w in warnings), err
    if not warned:
        assert not warnings, err
    recorded = Store(tmp_path / "orvanta.db").sessions()
    if refused:
        assert code == 2 and refused in err and not recorded
    else:
        assert "error" not in err and len(recorded) == 1


def test_an_endless_session_asked_for_plays_until_the_table_closes(tmp_path, capsys):
    argv = ["play", "--base-unit", "0.001", "--allow-endless", "--max-spins", "40", *BASE, "--data", str(tmp_path)]
    assert main(argv) == 1
    captured = capsys.readouterr()
    assert "the session cannot end before the table closes after 40 spins" in captured.err
    assert "Spins:            40" in captured.out
    assert main(["play", "--base-unit", "0.001", "--allow-endless", "--max-spins", "0", *BASE,
                 "--data", str(tmp_path)]) == 2
    assert "--allow-endless needs a spin limit" in capsys.readouterr().err


@pytest.mark.parametrize("form, given, notes", [
    ({"orvanta_sector": "9"}, {}, ["the saved form's sectors '9' are played as sectors [1]"]),
    ({"orvanta_sector": "5;2;5", "wait": "x"}, {},
     ["sectors '5;2;5' are played as sectors [5, 2]", "the saved form's wait 'x' is played as 0"]),
    ({"orvanta_sector": "2.9", "orvanta_progression": "-1,0"}, {},
     ["sectors '2.9' are played as sectors [2]"]),
    ({"orvanta_sectors": [], "orvanta_sector": "4"}, {}, ["sectors [] are played as sectors [1]"]),
    ({"orvanta_sector": "1,3,6", "orvanta_progression": "2,4,6", "wait": "2", "base_unit": "1"},
     {"base_unit": 0.5}, ["the saved form's base unit 1.0 is replaced by --base-unit 0.5"]),
    ({"orvanta_sector": "1,3,6", "orvanta_progression": "[1, 1, 2]", "wait": 3}, {}, []),
])
def test_what_the_forms_reader_dropped_or_replaced_is_named(orv, form, given, notes):
    from simhost.form import saved as savedform
    defaults = {}
    if "base_unit" in form:
        defaults["base_unit"] = savedform.MONEY_FIELDS["base_unit"][2](form["base_unit"])
    found = preflight.form_notes(form, orv.process_orvanta_data(json.loads(json.dumps(form))), given, defaults)
    assert len(found) == len(notes)
    for text, note in zip(notes, found):
        assert text in note


def test_play_from_the_form_notes_a_dropped_sector(tmp_path, monkeypatch, capsys):
    appdata = tmp_path / "appdata"
    (appdata / "Dallvik_Roulette").mkdir(parents=True)
    (appdata / "Dallvik_Roulette" / "form_data.txt").write_text(json.dumps({"orvanta_sector": "9"}))
    assert main(["play", "--from-form", "--appdata", str(appdata), *BASE, "--data", str(tmp_path)]) == 0
    captured = capsys.readouterr()
    assert "note: the saved form's sectors '9' are played as sectors [1]" in captured.err
    assert "sectors [1]" in captured.out


NEVER_PLACED = "no bet is ever placed"


@pytest.mark.parametrize("unit, progression, balance, max_loss, table, expected", [
    # the table's most per number (classic: 100.00) takes a first stake exactly at it
    (100, [1], 10000, 5000, "classic", None),
    (100.01, [1], 10000, 5000, "classic", NEVER_PLACED + ": the first stake 100.01 per number is above the "
                                          "classic table's most per number 100.00"),
    (100.004, [1], 10000, 5000, "classic", None),            # the stake rounds to 100.00...
    (100.006, [1], 10000, 5000, "classic", NEVER_PLACED),    # ...and to 100.01
    # a first bet that lands exactly on the loss floor is placed; a cent lower is not
    (0.1, [1], 100, 1.3, None, None),
    (0.1, [1], 100, 1.29, None, NEVER_PLACED + ": the first bet of 1.30 (13 × 0.10) would take the balance "
                                               "below the loss floor 98.71"),
    (0.01, [1], 0.3, 0.13, None, None),
    (0.01, [1], 0.3, 0.12, None, NEVER_PLACED),
    # above the limit from step 2: warned as the run of losses that ends the session
    (60, [1, 2], 10000, 5000, "classic", "from step 2 of the progression the stake 120.00 per number is above "
                                         "the classic table's most per number 100.00: a run of 1 loss(es) ends "
                                         "the session (Table Limit)"),
    (50, [1, 2], 10000, 5000, "classic", None),
    (60, [1, 1, 2], 10000, 5000, "classic", "from step 3 of the progression the stake 120.00"),
])
def test_the_limits_are_warned_about_exactly_where_the_strategy_stops(unit, progression, balance, max_loss,
                                                                      table, expected):
    found = preflight.check(unit, progression, balance, 20, max_loss, table=TABLES.get(table))
    limits = [w for w in found.warnings if NEVER_PLACED in w or "from step" in w]
    assert found.refusal is None
    if expected is None:
        assert limits == []
    else:
        (warning,) = limits
        assert warning.startswith(expected)


def test_odds_settings_without_a_table_are_checked_alike():
    found = preflight.check(0.001, [1.0], 100, 20, 500)
    assert "can never end" in found.refusal
    assert any("loss floor is -400.00" in w for w in found.warnings)
    assert preflight.check(0.1, [1.0], 100, 20, 50, table=TABLES["classic"]).warnings == []


def test_odds_names_the_same_settings_per_base_unit(capsys):
    assert main(["odds", "--base-unit", "0.015", "0.001", "--max-loss", "500", "--no-progress"]) == 0
    err = capsys.readouterr().err
    assert "warning: base unit 0.015: stakes are whole cents: the base unit 0.015 × 1 is 0.01 per number" in err
    assert "warning: base unit 0.001: every stake rounds to 0.00" in err and "--allow-endless" not in err
    assert "warning: base unit 0.10" not in err and err.count("the loss floor is -400.00") == 2
