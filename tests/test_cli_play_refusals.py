"""What `orvanta play` refuses before a session is played, so that nothing is
lost: a saved form another run holds, amounts the table cannot hold, a
database that cannot take the record. The saved form stays unconsumed and
the data folder untouched by a refusal."""
import json
import os
import sqlite3
import subprocess
import sys

import pytest

from simhost.form import lock as formlock
from simhost.records import storage
from simhost.cli.main import main

FORM = {"orvanta_sector": "2", "orvanta_progression": "1,2", "wait": "0"}
QUICK = ["--seed", "3", "--no-graph", "--goal", "1"]


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    folder = tmp_path / "appdata"
    monkeypatch.setenv("APPDATA", str(folder))
    return folder


def save_form(appdata, fields=FORM):
    path = appdata / "Dallvik_Roulette" / "form_data.txt"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(fields))
    return path


# --- One run per saved form -------------------------------------------------------

def test_a_run_that_finds_the_form_taken_stops_with_exit_2(tmp_path, appdata, capsys):
    form = save_form(appdata)
    before = form.read_bytes()
    with formlock.exclusive(str(appdata)):
        code = main(["play", "--from-form", *QUICK, "--data", str(tmp_path / "data")])
    err = capsys.readouterr().err
    assert code == 2
    assert err == (f"orvanta: error: another `orvanta play --from-form` is using the saved form in "
                   f"{form.parent}; wait for it to finish and submit the form again\n")
    assert form.read_bytes() == before and not (tmp_path / "data").exists()


def test_the_form_is_free_again_after_a_run(tmp_path, appdata):
    save_form(appdata)
    assert main(["play", "--from-form", *QUICK, "--data", str(tmp_path / "data")]) == 0
    with formlock.exclusive(str(appdata)) as held:
        assert held is not None


def test_a_waiting_run_holds_the_form_against_a_second(tmp_path, appdata, capsys):
    # The first run waits for a submission; the second is refused at once instead of waiting too.
    first = subprocess.Popen([sys.executable, "-P", "-m", "simhost", "play", "--from-form", "--wait-for-form", *QUICK,
                              "--data", str(tmp_path / "one")], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "APPDATA": str(appdata)})
    try:
        assert first.stdout.readline().startswith("Waiting for a form submission")
        assert main(["play", "--from-form", "--wait-for-form", *QUICK, "--data", str(tmp_path / "two")]) == 2
        assert "another `orvanta play --from-form` is using the saved form" in capsys.readouterr().err
        save_form(appdata)
        assert first.wait(timeout=60) == 0
    finally:
        first.kill()
        first.stdout.close()


def test_runs_started_together_never_wait_on_one_submission(tmp_path, appdata):
    save_form(appdata)
    runs = [subprocess.Popen([sys.executable, "-P", "-m", "simhost", "play", "--from-form", *QUICK,
                              "--data", str(tmp_path / f"data{k}")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, env={**os.environ, "APPDATA": str(appdata)})
             for k in range(6)]
    try:
        codes = [run.wait(timeout=60) for run in runs]   # a run left waiting on the emptied form times out
        errors = [run.stderr.read() for run in runs]
    finally:
        for run in runs:
            run.kill()
            run.stderr.close()
    assert codes.count(0) == 1, errors
    assert sorted(codes) == [0] + [2] * 5, errors


# --- Amounts the table cannot hold --------------------------------------------------

LARGEST = "90,071,992,547,409.91"


@pytest.mark.parametrize("argv, message", [
    (["--progression", "1e308"], "the progression's multiplier 1e+308 from the command line makes a stake of "
                                 f"1e+307 per number, more than the table can hold ({LARGEST} in all)"),
    (["--progression", "1,2e14"], "the progression's multiplier 2e+14 from the command line makes a stake of "
                                  f"20,000,000,000,000.00 per number, more than the table can hold ({LARGEST} in all)"),
    (["--base-unit", "1e300", "--balance", "1e300"], f"the base unit from the command line (1e+300) is more "
                                                      f"than the table can hold ({LARGEST})"),
    (["--balance", "9e13", "--goal", "9e13"], f"the goal line (1.8e+14) is more than the table "
                                              f"can hold ({LARGEST})"),
])
def test_amounts_the_table_cannot_hold_are_refused_before_play(tmp_path, capsys, argv, message):
    assert main(["play", *argv, "--no-graph", "--data", str(tmp_path / "data")]) == 2
    captured = capsys.readouterr()
    assert captured.err == f"orvanta: error: {message}; nothing was played\n" and captured.out == ""
    assert not (tmp_path / "data").exists()


@pytest.mark.parametrize("fields, message", [
    ({"orvanta_progression": "nan"}, "the progression's multiplier nan from the saved form is not a finite number"),
    ({"orvanta_progression": "1,1e308"}, "the progression's multiplier 1e+308 from the saved form makes a stake"),
    ({"orvanta_progression": "1,inf"}, "the progression's multiplier inf from the saved form is not"),
    ({"initial_balance": "1e200"}, "the balance from the saved form (1e+200) is more than the table can hold"),
])
def test_a_saved_form_with_such_amounts_is_refused_and_not_consumed(tmp_path, appdata, capsys, fields, message):
    form = save_form(appdata, {"orvanta_sector": "1", **fields})
    before = form.read_bytes()
    assert main(["play", "--from-form", "--no-graph", "--data", str(tmp_path / "data")]) == 2
    err = capsys.readouterr().err
    assert err.startswith(f"orvanta: error: {message}") and err.endswith("; nothing was played\n")
    assert err.count("\n") == 1
    assert form.read_bytes() == before and not (tmp_path / "data").exists()


def test_a_stake_above_the_tables_limit_is_not_planned_in_chips(tmp_path, capsys):
    # 123456.79 per number is far above the classic table's limit: the session stops before
    # it, and the chips are not worked out for it (a table of twelve million amounts).
    assert main(["play", "--base-unit", "123456.789", "--balance", "2000000", "--seed", "1", "--no-graph",
                 "--data", str(tmp_path)]) == 0
    assert "Tied — no bet was placed: the first stake 1,604,938.27 (123,456.79 per number) is above the " \
        "table's limit of 100.00 per number" in capsys.readouterr().out


# --- The database -------------------------------------------------------------------

def damaged(db):
    db.write_bytes(b"this is not a database" * 64)


def unopenable(db):
    db.mkdir()


def read_only(db, monkeypatch):
    storage.Store(db).save_session(storage.Record("01/01/2026", "c", "Orvanta", 1, 100, 10, 110, "Won", "0 s"))
    real_connect = sqlite3.connect
    # As root a file's permissions do not bind: the database is opened read-only instead.
    monkeypatch.setattr(storage.sqlite3, "connect",
                        lambda path, *a, **k: real_connect(f"file:{path}?mode=ro", *a, uri=True, **k))


@pytest.mark.parametrize("spoil", [damaged, unopenable, read_only])
def test_a_database_that_cannot_take_the_record_is_refused_before_play(tmp_path, appdata, capsys, monkeypatch,
                                                                       spoil):
    data = tmp_path / "data"
    data.mkdir()
    db = data / "orvanta.db"
    spoil(db, monkeypatch) if spoil is read_only else spoil(db)
    form = save_form(appdata)
    before = form.read_bytes()
    assert main(["play", "--from-form", *QUICK, "--data", str(data)]) == 1
    captured = capsys.readouterr()
    assert captured.err.startswith(f"orvanta: error: the database {db} cannot take the session's record (")
    assert captured.err.endswith("); nothing was played\n") and captured.out == ""
    assert form.read_bytes() == before                      # the submission is still there
    # no report, no picture (the database's own -wal and -shm files aside)
    assert sorted(f for f in os.listdir(data) if not f.startswith("orvanta.db-")) == ["orvanta.db"]
