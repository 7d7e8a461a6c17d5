"""`orvanta play --from-form`: a session at the simulated table whose settings
the strategy's own intake takes from the form data file, as the host starts
one, and the refusals that keep the command from waiting forever or
consuming a submission it cannot use."""
import http.client
import json
import os
import threading
import urllib.parse

import pytest

from serving import serving
from simhost import formserver
from simhost.form import saved as savedform
from simhost.cli.main import main
from simhost.cli.commands import play
from simhost.records.storage import Store

CENTRE = {1: 14, 2: 32, 3: 11, 4: 21, 5: 10, 6: 7}

# As the form server saves it: every field as text.
FORM = {"casino": "Velvet_Room", "table": "micro", "currency": "GBP", "base_unit": "0.5",
        "initial_balance": "200", "goal": "10", "max_loss": "100", "strategy": "Orvanta",
        "orvanta_sector": "5;2;5", "orvanta_progression": "1,2", "wait": "2", "to_addr": "",
        "live_stats": "1"}


def form_file(appdata):
    return appdata / "Dallvik_Roulette" / "form_data.txt"


def session_rows(data):
    store = Store(data / "orvanta.db")
    (row,) = store.sessions()
    return row, store.rounds(row["id"])


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    folder = tmp_path / "appdata"
    monkeypatch.setenv("APPDATA", str(folder))
    return folder


@pytest.mark.parametrize("extra, unit, table", [
    ([], 0.5, "micro"),                                       # the form's money fields and table
    (["--base-unit", "0.2", "--table", "classic"], 0.2, "classic"),   # options given win
])
def test_the_strategys_intake_reads_the_form_and_empties_it(tmp_path, appdata, capsys, extra, unit, table):
    formserver.write_form_data(str(form_file(appdata)), FORM)
    data = tmp_path / "data"
    argv = ["play", "--from-form", "--seed", "8", "--no-graph", "--data", str(data), *extra]
    assert main(argv) == 0
    out = capsys.readouterr().out
    assert f"Settings from:    {form_file(appdata)} (the saved form, read by the strategy)" in out
    # The strategy's parser drops the repeated 5; its normalisation keeps the order.
    assert f"Settings:         sectors [5, 2], progression [1.0, 2.0], wait 2, base unit {unit:.2f}" in out
    # The exact odds of the settings come first, then the session's summary.
    assert out.startswith("Exact odds of these settings") and f"\n\nOrvanta at table {table} " in out
    row, rounds = session_rows(data)
    assert (row["casino"], row["currency"], row["table_name"], row["base_unit"]) == ("Velvet_Room", "GBP", table, unit)
    assert (row["initial_balance"], row["goal"]) == (200.0, 10.0)
    bets = [(staked, covered) for _, _, staked, _, _, covered in rounds if staked]
    assert bets, "the session placed no bet"
    for staked, covered in bets:
        assert covered[6] in (CENTRE[5], CENTRE[2])
        assert round(staked / 13, 2) in (unit, 2 * unit)
    # Wait 2: nothing is staked before two misses of a sector.
    assert not rounds[0][2] and not rounds[1][2]
    assert form_file(appdata).stat().st_size == 0
    assert os.environ["APPDATA"] == str(appdata)
    # The submission is consumed: the next session needs a new one.
    assert main(argv) == 2
    assert "no saved form in" in capsys.readouterr().err


def test_appdata_given_on_the_command_line_is_set_for_the_session_only(tmp_path, monkeypatch, capsys):
    monkeypatch.delenv("APPDATA", raising=False)
    folder = tmp_path / "elsewhere"
    formserver.write_form_data(str(form_file(folder)), {"orvanta_sector": "3", "orvanta_progression": "2"})
    assert main(["play", "--from-form", "--appdata", str(folder), "--seed", "2", "--no-graph", "--goal", "1",
                 "--data", str(tmp_path / "data")]) == 0
    assert "sectors [3], progression [2.0], wait 0, base unit 0.10" in capsys.readouterr().out
    assert "APPDATA" not in os.environ
    assert form_file(folder).stat().st_size == 0
    _, rounds = session_rows(tmp_path / "data")
    assert rounds[0][2] == 2.6 and rounds[0][5][6] == CENTRE[3]   # wait 0: a bet on the first spin


@pytest.mark.parametrize("content, message", [
    (None, "no saved form in {path}; submit the form first (orvanta serve HOST_DIR)"),
    ("", "no saved form in {path}"),
    ("null\n", "no saved form in {path}"),
    ("\n", "is not a JSON document"),
    ('{"orvanta_sector": "1"', "is not a JSON document"),
    ('["orvanta_sector", "1"]', "is not a JSON object"),
    ('{"orvanta_progression": "1, x"}', "cannot read the progression"),
    ('{"orvanta_sector": "1", "base_unit": "abc"}', "the saved form's base_unit ('abc') cannot be used"),
    ('{"orvanta_sector": "1", "goal": "-5"}', "give --goal"),
    ('{"orvanta_sector": "1", "to_addr": "notanemail"}', "the saved form's to_addr ('notanemail') cannot be used: 'notanemail' is not an e-mail address"),
])
def test_a_form_that_cannot_start_a_session_is_refused_and_left_alone(tmp_path, appdata, capsys, content, message):
    path = form_file(appdata)
    if content is not None:
        path.parent.mkdir(parents=True)
        path.write_text(content)
    assert main(["play", "--from-form", "--data", str(tmp_path / "data")]) == 2
    captured = capsys.readouterr()
    assert message.format(path=path) in captured.err and captured.out == ""
    if content is None:
        assert not path.parent.exists()
    else:
        assert path.read_text() == content
    assert not (tmp_path / "data").exists()


def test_without_appdata_the_command_says_how_to_give_it(tmp_path, monkeypatch, capsys):
    monkeypatch.delenv("APPDATA", raising=False)
    assert main(["play", "--from-form", "--data", str(tmp_path)]) == 2
    assert "APPDATA is not set: give the application-data folder with --appdata DIR" in capsys.readouterr().err


def test_wait_for_form_plays_once_the_form_is_submitted(tmp_path, appdata, capsys):
    path = form_file(appdata)
    timer = threading.Timer(0.4, formserver.write_form_data, (str(path), {"orvanta_sector": "6", "wait": "1"}))
    timer.start()
    try:
        code = main(["play", "--from-form", "--wait-for-form", "--seed", "4", "--no-graph", "--goal", "1",
                     "--data", str(tmp_path / "data")])
    finally:
        timer.join()
    out = capsys.readouterr().out
    assert code == 0
    assert out.startswith(f"Waiting for a form submission to {path} (Ctrl+C to stop) ...\n")
    assert "sectors [6], progression [1.0], wait 1" in out
    assert path.stat().st_size == 0


# --- What is shown is what is played ------------------------------------------------

@pytest.fixture
def form_server(tmp_path, appdata):
    host = tmp_path / "host"
    host.mkdir()
    (host / "index.html").write_text("<!DOCTYPE html><title>host</title>\n")
    with serving(formserver.make_server(str(host), appdata=str(appdata), port=0, quiet=True)) as srv:
        yield srv


class Resend(threading.Thread):
    """The form sent again through the server, as a browser would, on a thread."""

    def __init__(self, srv, fields):
        super().__init__(daemon=True)
        self.srv, self.fields, self.status = srv, fields, None

    def run(self):
        body = urllib.parse.urlencode(self.fields)
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.server_address[1], timeout=60)
        try:
            conn.request("POST", "/submit", body=body,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.status = conn.getresponse().status
        finally:
            conn.close()


def test_a_submission_waits_while_a_session_reads_the_form(appdata, form_server, orv):
    path = form_file(appdata)
    formserver.write_form_data(str(path), FORM)
    with savedform.taken(orv, str(appdata)) as form:
        resend = Resend(form_server, {**FORM, "orvanta_sector": "3"})
        resend.start()
        resend.join(0.5)
        # Between the look and the intake the file is the one the look read.
        assert resend.is_alive() and json.loads(path.read_text()) == form.data
        path.write_text("")       # what the intake does once it has read it
        resend.join(30)
        assert not resend.is_alive()      # let through once read, not at the session's end
    assert resend.status == 200
    assert json.loads(path.read_text())["orvanta_sector"] == "3"     # kept for the next session


def test_a_submission_that_cannot_wait_longer_is_told_to_send_again(appdata, form_server, orv, monkeypatch):
    from simhost.formserver import formfile
    monkeypatch.setattr(formfile, "READING_WAIT", 0.2)
    path = form_file(appdata)
    formserver.write_form_data(str(path), FORM)
    with savedform.taken(orv, str(appdata)):
        resend = Resend(form_server, {**FORM, "orvanta_sector": "3"})
        resend.run()
    assert resend.status == 503                      # said, not lost quietly
    assert json.loads(path.read_text()) == FORM


def test_a_form_resent_before_the_intake_is_not_what_gets_played(tmp_path, appdata, form_server, monkeypatch,
                                                                 capsys):
    path = form_file(appdata)
    formserver.write_form_data(str(path), FORM)
    resend = Resend(form_server, {**FORM, "orvanta_sector": "3", "orvanta_progression": "4"})
    real_odds = play.exact_odds

    def odds_while_the_form_is_resent(opts):
        resend.start()
        resend.join(0.5)          # ample for a write that does not wait
        return real_odds(opts)
    monkeypatch.setattr(play, "exact_odds", odds_while_the_form_is_resent)
    data = tmp_path / "data"
    assert main(["play", "--from-form", "--seed", "8", "--no-graph", "--data", str(data)]) == 0
    resend.join(30)
    out = capsys.readouterr().out
    assert "sectors [5, 2], progression [1.0, 2.0], wait 2" in out
    row, rounds = session_rows(data)
    assert (row["sectors"], row["progression"]) == ("[5, 2]", "[1.0, 2.0]")
    assert all(covered[6] in (CENTRE[5], CENTRE[2]) for _, _, staked, _, _, covered in rounds if staked)
    # The resent form was saved after the intake, for the next session.
    assert resend.status == 200 and json.loads(path.read_text())["orvanta_sector"] == "3"


@pytest.mark.parametrize("field, value", [
    ("casino", "Velvet\nBcc: someone@example.com"),
    ("casino", "Velvet\rRoom"),
    ("currency", "GBP\x00"),
    ("currency", "EU\u2028R"),
    ("casino", "Velvet\tRoom"),
    ("to_addr", "me@example.com\nBcc: x@example.com"),
    ("to_addr", "me\x85@example.com"),
])
def test_a_header_value_with_a_control_character_is_refused_in_one_line(tmp_path, appdata, capsys, field, value):
    path = form_file(appdata)
    formserver.write_form_data(str(path), {**FORM, field: value})
    before = path.read_bytes()
    assert main(["play", "--from-form", "--no-graph", "--data", str(tmp_path / "data")]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and f"the saved form's {field} " in err
    assert path.read_bytes() == before


@pytest.mark.parametrize("option, value", [
    ("--casino", "a\nb"), ("--casino", "tab\there"), ("--currency", "E\x1bUR"), ("--to", "a@example.com\r\nX: y"),
])
def test_a_header_value_with_a_control_character_is_refused_on_the_command_line(tmp_path, capsys, option, value):
    with pytest.raises(SystemExit) as stop:
        main(["play", "--no-graph", option, value, "--data", str(tmp_path / "data")])
    err = capsys.readouterr().err
    assert stop.value.code == 2
    assert f"argument {option}" in err and "control character" in err.splitlines()[-1]
    assert not (tmp_path / "data").exists()


# --- One reading of the player's settings ----------------------------------------------

# (play option, the form's field, /odds' name, value, refused)
SETTINGS_CASES = [
    ("--balance", "initial_balance", "balance", "0", True),
    ("--balance", "initial_balance", "balance", "0.01", False),
    ("--balance", "initial_balance", "balance", "1e308", True),
    ("--goal", "goal", "goal", "-5", True),
    ("--goal", "goal", "goal", "0", False),
    ("--max-loss", "max_loss", "max_loss", "-1", True),
    ("--max-loss", "max_loss", "max_loss", "0", False),
    ("--max-loss", "max_loss", "max_loss", "nan", True),
    ("--base-unit", "base_unit", "base_unit", "0", True),
    ("--base-unit", "base_unit", "base_unit", "inf", True),
    ("--base-unit", "base_unit", "base_unit", "1e308", True),
    ("--base-unit", "base_unit", "base_unit", "2", False),
]


def _refused_by_the_command_line(argv):
    try:
        return main(argv) == 2
    except SystemExit as stop:
        return stop.code == 2


@pytest.mark.parametrize("option, name, query_name, value, refused", SETTINGS_CASES)
def test_the_command_line_the_saved_form_and_the_odds_refuse_the_same_settings(
        tmp_path, appdata, capsys, option, name, query_name, value, refused):
    from simhost.formserver import odds_endpoint as odds
    quick = ["--no-graph", "--seed", "3", "--max-spins", "5"]
    by_option = _refused_by_the_command_line(["play", option, value, *quick, "--data", str(tmp_path / "a")])
    path = form_file(appdata)
    formserver.write_form_data(str(path), {"orvanta_sector": "1", name: value})
    by_form = _refused_by_the_command_line(["play", "--from-form", *quick, "--data", str(tmp_path / "b")])
    money = {"base_unit": "0.1", "balance": "100", "goal": "20", "max_loss": "50", query_name: value}
    try:
        odds.settings(urllib.parse.urlencode(money))
        by_odds = False
    except odds.BadQuery:
        by_odds = True
    capsys.readouterr()
    assert (by_option, by_form, by_odds) == (refused,) * 3


@pytest.mark.parametrize("field, value, option, given, column, stored", [
    ("goal", "-5", "--goal", "1", "goal", 1.0),
    ("casino", "Velvet\nRoom", "--casino", "Velvet", "casino", "Velvet"),
    ("to_addr", "notanemail", "--to", "me@example.com", None, None),
])
def test_a_bad_form_field_the_command_line_replaces_does_not_stop_the_session(
        tmp_path, appdata, capsys, field, value, option, given, column, stored):
    # The refusal says "give --goal": giving it must then play.
    formserver.write_form_data(str(form_file(appdata)), {"orvanta_sector": "1", field: value})
    argv = ["play", "--from-form", option, given, "--no-graph", "--seed", "3", "--data", str(tmp_path / "data")]
    assert main(argv) in (0, 1)
    row, _ = session_rows(tmp_path / "data")
    assert column is None or row[column] == stored
    assert form_file(appdata).stat().st_size == 0        # played, so consumed
