"""What a session's record keeps: every setting and the exact odds, through
the database, `history` (its totals, what each write-out left) and its CSV;
an older database opened and migrated; `replay` giving the same result for
every kind of ending, naming each field that differs and refusing a tampered
row; a watched session stopped with Ctrl+C."""
import csv
import email
import email.policy
import io
import json
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

import playing
from simhost.casino import clock
from simhost.session import session
from simhost.records import storage
from simhost.cli import watch
from simhost.cli.main import main
from simhost.casino.plans import PlanBook
from simhost.records.storage import SCHEMA_VERSION, Store, encode

# The sessions table as the first released orvanta wrote it.
OLD_SCHEMA = """
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recorded_at TEXT NOT NULL,
    date TEXT, casino TEXT, strategy TEXT, base_unit REAL, initial_balance REAL,
    goal REAL, balance REAL, outcome TEXT, total_time TEXT,
    table_name TEXT, currency TEXT, seed INTEGER, table_balance REAL
);
CREATE TABLE balance_points (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL, spin INTEGER, balance REAL, PRIMARY KEY (session_id, idx)
);
CREATE TABLE table_rounds (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    spin INTEGER NOT NULL, result INTEGER, staked REAL, returned REAL, table_balance REAL,
    covered TEXT, PRIMARY KEY (session_id, spin)
);
INSERT INTO sessions VALUES (1, '2026-12-20T10:00:00', '20/12/2026', 'Simulated', 'Orvanta', 0.2, 100.0,
    20.0, 121.6, 'Won', '0:27:18', 'speed', 'EUR', 7, 136.0);
INSERT INTO balance_points VALUES (1, 0, 0, 100.0), (1, 1, 1, 121.6);
INSERT INTO table_rounds VALUES (1, 1, 14, 2.6, 7.2, 104.6, '1,2,3'), (1, 2, 0, 2.6, 0.0, 102.0, '');
"""

SETTINGS = ["--sectors", "3,1,3", "--progression", "1,1.5,2", "--wait", "2", "--base-unit", "0.015",
            "--balance", "100.555", "--goal", "2.675", "--max-loss", "7.005", "--table", "micro",
            "--casino", "Velvet_Room", "--currency", "GBP", "--seed", "424242", "--max-spins", "5000"]


def change_books(path, sid, spin, **changes):
    """The table's books of session `sid` with the fields of one spin changed."""
    rows = Store(path).rounds(sid)
    fields = ("spin", "result", "staked", "returned", "table_balance", "covered")
    row = dict(zip(fields, rows[spin - 1]))
    for name, change in changes.items():
        row[name] = change(row[name])
    rows[spin - 1] = tuple(row.values())
    con = sqlite3.connect(path)
    with con:
        con.execute("DELETE FROM table_books WHERE session_id = ?", (sid,))
        storage._insert_books(con, sid, rows)
    con.close()


def history_csv(data, capsys):
    assert main(["history", "--data", str(data), "--csv"]) == 0
    return list(csv.DictReader(io.StringIO(capsys.readouterr().out)))


def test_every_setting_survives_the_database_history_and_csv(tmp_path, capsys):
    assert main(["play", *SETTINGS, "--no-graph", "--data", str(tmp_path)]) == 0
    capsys.readouterr()
    (row,) = history_csv(tmp_path, capsys)
    assert json.loads(row["sectors"]) == [3, 1, 3] and json.loads(row["progression"]) == [1.0, 1.5, 2.0]
    assert (row["wait"], row["table_name"], row["casino"], row["currency"], row["seed"], row["max_spins"]) == \
        ("2", "micro", "Velvet_Room", "GBP", "424242", "5000")
    assert float(row["base_unit"]) == 0.015 and float(row["base_unit_played"]) == 0.01
    assert float(row["balance_given"]) == 100.555 and float(row["initial_balance"]) == 100.56
    assert float(row["max_loss"]) == 7.005 and float(row["goal"]) == 2.67
    assert (row["status"], row["pace"], row["settings_from"]) == ("finished", "table", "options")
    # The exact odds of these settings, as play printed them before the session.
    odds = [float(row[k]) for k in ("p_won", "p_lost", "p_tied", "p_table_limit")]
    assert abs(sum(odds) - 1) < 1e-9 and float(row["p_never"]) == 0 and int(row["odds_states"]) > 0
    assert 0 < float(row["expected_balance"]) < 200
    (eml,) = (tmp_path / "outbox").glob("*.eml")
    text = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default).get_body(("plain",))
    assert "0.015 GBP" in text.get_content()          # the unit as given, not rounded to 0.02 or 0.01
    assert main(["history", "--data", str(tmp_path)]) == 0
    listing = capsys.readouterr().out
    assert "3,1,3" in listing and "1,1.5,2" in listing and "424242" in listing and "0.015" in listing


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("columns", [80, 60, 250])
def test_history_on_a_narrow_terminal_keeps_what_fits_and_names_the_rest(tmp_path, capsys, monkeypatch, columns):
    for seed in ("3", "4"):
        assert main(["play", "--seed", seed, "--no-graph", "--progression", "1,1,2,2,3,4,6", "--base-unit", "0.015",
                     "--table", "micro", "--data", str(tmp_path)]) == 0
    capsys.readouterr()
    assert main(["history", "--data", str(tmp_path)]) == 0
    whole = capsys.readouterr().out
    every = whole.splitlines()[0].replace("Table bal.", "Table-bal.").split()
    (whole_totals,) = [line for line in whole.splitlines() if line.startswith("Totals: ")]
    monkeypatch.setenv("COLUMNS", str(columns))
    terminal = Terminal()
    assert main(["history", "--data", str(tmp_path)], out=terminal) == 0
    if len(whole.splitlines()[1]) <= columns:
        assert terminal.getvalue() == whole          # wide enough: the whole table, as a file gets it
        return
    table, rest = terminal.getvalue().split("\n\n")
    count, _, rest = rest.partition("\n")
    summed, _, note = rest.partition("Left out to fit")
    note = "Left out to fit" + note
    assert all(len(line) <= columns for line in (table + "\n" + summed + note).splitlines())
    shown = table.splitlines()[0].replace("Table bal.", "Table-bal.").split()
    # The outcome and both balances first: the table's is the real money.
    assert {"#", "Outcome", "Final", "Table-bal."} <= set(shown)
    if columns >= 80:
        assert shown[:2] == ["#", "Sectors"] and {"Progression", "Wait", "Unit"} <= set(shown)
        assert "1,1,2,2,3,4,6" in table and "0.015" in table
    assert count.startswith("2 session(s) in ") and " ".join(summed.split()) == whole_totals
    note = " ".join(note.split())
    assert note.startswith(f"Left out to fit {columns} columns: Date, Casino, Table, ")
    left_out = note.partition(": ")[2].partition(" (all of them with --csv")[0].replace("Table bal.", "Table-bal.")
    assert [h for h in every if h in shown or h in left_out.split(", ")] == every


def test_replay_plays_a_recorded_session_again_with_the_same_result(tmp_path, capsys):
    assert main(["play", *SETTINGS, "--data", str(tmp_path)]) == 0
    assert main(["play", "--table", "speed", "--sectors", "1,4", "--progression", "1,1,2,2,3,4,6", "--wait", "3",
                 "--base-unit", "0.2", "--seed", "7", "--no-graph", "--data", str(tmp_path)]) == 0
    capsys.readouterr()
    for sid in (1, 2):
        assert main(["replay", str(sid), "--data", str(tmp_path)]) == 0
        out = capsys.readouterr().out
        (row,) = [r for r in Store(tmp_path / "orvanta.db").sessions() if r["id"] == sid]
        assert f"Same result as recorded: {row['outcome']}" in out
    assert len(Store(tmp_path / "orvanta.db").sessions()) == 2        # a replay records nothing

    con = sqlite3.connect(tmp_path / "orvanta.db")
    with con:
        con.execute("UPDATE sessions SET balance = balance + 1 WHERE id = 2")
    con.close()
    assert main(["replay", "2", "--data", str(tmp_path)]) == 1
    assert "The replay differs from the record:\n  - strategy balance: recorded" in capsys.readouterr().out
    assert main(["replay", "9", "--data", str(tmp_path)]) == 2


@pytest.mark.parametrize("argv", [
    ["--goal", "500", "--max-loss", "99", "--sectors", "1,4", "--wait", "1", "--progression", "1,2",
     "--max-spins", "40"],
    # every stake rounds to 0.00: the table is the only way such a session ends
    ["--base-unit", "0.001", "--allow-endless", "--max-spins", "30"],
], ids=["spin-limit", "endless"])
def test_a_session_the_table_closed_is_listed_and_replays_the_same(tmp_path, capsys, argv):
    assert main(["play", *argv, "--seed", "9", "--data", str(tmp_path)]) == 1
    capsys.readouterr()
    assert main(["history", "--data", str(tmp_path)]) == 0
    assert "Table closed" in capsys.readouterr().out
    (row,) = history_csv(tmp_path, capsys)
    assert (row["status"], row["outcome"], row["max_spins"]) == ("stopped", "Table closed", argv[-1])
    assert main(["replay", "1", "--data", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert f"Same result as recorded: Table closed, strategy balance {float(row['balance']):.2f}" in out
    assert f"{argv[-1]} spins." in out

    # what it had dealt, changed: the replay says so
    change_books(tmp_path / "orvanta.db", 1, 3, result=lambda r: (r + 1) % 37)
    assert main(["replay", "1", "--data", str(tmp_path)]) == 1
    assert "  - results: recorded" in capsys.readouterr().out


def test_an_older_database_is_migrated_and_its_sessions_stay_readable(tmp_path, capsys):
    path = tmp_path / "orvanta.db"
    con = sqlite3.connect(path)
    con.executescript(OLD_SCHEMA)
    con.close()
    (old,) = Store(path).sessions()
    assert (old["outcome"], old["balance"], old["points"], old["sectors"], old["status"]) == \
        ("Won", 121.6, 2, None, None)
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA user_version").fetchone()[0] == SCHEMA_VERSION
    con.close()
    assert main(["play", "--seed", "5", "--no-graph", "--data", str(tmp_path)]) == 0
    capsys.readouterr()
    rows = history_csv(tmp_path, capsys)
    assert [r["id"] for r in rows] == ["1", "2"] and rows[0]["sectors"] == "" and rows[1]["sectors"] == "[1]"
    assert main(["replay", "1", "--data", str(tmp_path)]) == 1
    assert "recorded without its settings" in capsys.readouterr().err
    assert main(["replay", "2", "--data", str(tmp_path)]) == 0


def test_a_newer_database_is_refused_not_rewritten(tmp_path, capsys):
    path = tmp_path / "orvanta.db"
    con = sqlite3.connect(path)
    con.execute(f"PRAGMA user_version = {SCHEMA_VERSION + 1}")
    con.close()
    assert main(["history", "--data", str(tmp_path)]) == 1
    assert "newer than this orvanta" in capsys.readouterr().err


@pytest.fixture
def watched(monkeypatch):
    """A --realtime session on the virtual clock, stopped by Ctrl+C at its 6th spin."""
    monkeypatch.setattr(session, "RealClock", clock.VirtualClock)
    seen = {"results": 0}
    event = watch.LiveView.event

    def ctrl_c_at_the_sixth(self, kind, **info):
        event(self, kind, **info)
        if kind == "result":
            seen["results"] += 1
            if seen["results"] == 6:
                raise KeyboardInterrupt
    monkeypatch.setattr(watch.LiveView, "event", ctrl_c_at_the_sixth)


def test_ctrl_c_in_a_watched_session_records_it_as_interrupted_and_exits_130(tmp_path, capsys, watched):
    argv = ["play", "--realtime", "--sectors", "2", "--wait", "1", "--progression", "1,2", "--seed", "11",
            "--data", str(tmp_path)]
    assert main(argv) == 130
    out = capsys.readouterr().out
    lines = out.splitlines()
    assert lines[0].startswith("Orvanta at table classic") and lines[1].startswith("  Settings:")
    spins = [line for line in lines if line.startswith("spin ")]
    assert len(spins) == 6 and all("misses 2:" in line and "strategy " in line for line in spins)
    assert "Interrupted \u2014 the player stopped the session after 6 spins" in out

    store = Store(tmp_path / "orvanta.db")
    (row,) = store.sessions()
    assert (row["status"], row["outcome"], row["pace"]) == ("interrupted", "Interrupted", "realtime")
    xs, balances = store.series(row["id"])
    assert xs == list(range(7)) and balances[-1] == row["balance"] and len(store.rounds(row["id"])) == 6
    assert f"strategy {balances[-1]:.2f}" in spins[-1]
    picture = tmp_path / "graphs" / f"session-{row['id']}.png"
    assert picture.read_bytes()[:4] == b"\x89PNG"
    (eml,) = (tmp_path / "outbox").glob("*.eml")
    msg = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
    assert "Interrupted" in msg["Subject"]

    assert main(["replay", str(row["id"]), "--data", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "stopped by the player after 6 spins; the replay played those spins and stopped there" in out
    assert "Same result as recorded: Interrupted, strategy balance" in out and out.rstrip().endswith("6 spins.")


@pytest.mark.skipif(sys.platform == "win32", reason="sends the POSIX interrupt signal")
def test_the_interrupt_signal_during_a_realtime_session_records_it_and_exits_130(tmp_path):
    # A real Ctrl+C: the signal reaches the strategy's own waits at the table.
    child = subprocess.Popen([sys.executable, "-P", "-m", "simhost", "play", "--realtime", "--seed", "3",
                              "--data", str(tmp_path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        shown = []
        while not shown or shown[-1].strip():      # the header and the exact odds, then a blank line
            shown.append(child.stdout.readline())
            assert shown[-1], "".join(shown) + child.stderr.read()
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 130, err
    assert "Interrupted \u2014 the player stopped the session after 0 spins" in out
    (row,) = Store(tmp_path / "orvanta.db").sessions()
    assert (row["status"], row["outcome"], row["points"]) == ("interrupted", "Interrupted", 1)


def test_a_bet_laid_on_a_spin_that_was_never_dealt_is_not_counted_among_the_bets():
    # Ctrl+C in a betting window: the chips are on the table, the spin never comes.
    book = PlanBook()
    for spin in (1, 1, 3):                      # asked twice on spin 1, once on the open spin 3
        book.plan(spin, 10, 10)
    assert (book.bets, book.settled(3), book.settled(2)) == (2, 2, 1)


class StopAt:
    """A session's live view that stops it like Ctrl+C at its `n`th result."""
    def __init__(self, n):
        self.n, self.seen = n, 0

    def event(self, kind, **info):
        if kind == "result":
            self.seen += 1
            if self.seen == self.n:
                raise KeyboardInterrupt

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@pytest.fixture(scope="module")
def three_records(tmp_path_factory):
    """Sessions 1 (ended by the strategy), 2 (stopped by the player at its 6th
    spin) and 3 (closed by the table), recorded once; each test gets a copy."""
    data = tmp_path_factory.mktemp("records")
    common = dict(data_dir=str(data), graph=False, sectors=[2, 5], wait=1, progression=[1, 2, 3],
                  base_unit=0.5, goal=30, max_loss=40)
    playing.run(seed=21, **common)
    endless = {**common, "goal": 900, "max_loss": 99}
    playing.run(seed=22, view=StopAt(6), **endless)
    playing.run(seed=23, max_spins=12, **endless)
    statuses = [r["status"] for r in Store(data / "orvanta.db").sessions()]
    assert statuses == ["finished", "interrupted", "stopped"]
    return data / "orvanta.db"


def tampered(three_records, folder, sql, *args):
    shutil.copy(three_records, folder / "orvanta.db")
    if callable(sql):
        sql(folder / "orvanta.db", *args)
        return
    con = sqlite3.connect(folder / "orvanta.db")
    with con:
        con.execute(sql, args)
    con.close()


def books(spin, **changes):
    return lambda path, sid=1: change_books(path, sid, spin, **changes)


@pytest.mark.parametrize("sid", [1, 2, 3])
def test_replay_of_each_kind_of_ending_gives_the_same_result(tmp_path, capsys, three_records, sid):
    tampered(three_records, tmp_path, "SELECT 1")
    assert main(["replay", str(sid), "--data", str(tmp_path)]) == 0
    assert "Same result as recorded: " in capsys.readouterr().out


@pytest.mark.parametrize("sid, sql, args, line", [
    (1, "UPDATE sessions SET table_balance = table_balance + 0.5 WHERE id = ?", (), "table balance: recorded"),
    (2, "UPDATE sessions SET table_balance = table_balance + 0.5 WHERE id = ?", (), "table balance: recorded"),
    (3, "UPDATE sessions SET table_balance = table_balance - 0.01 WHERE id = ?", (), "table balance: recorded"),
    (2, "UPDATE sessions SET balance = balance + 1 WHERE id = ?", (), "strategy balance: recorded"),
    (2, "UPDATE sessions SET outcome = 'Won' WHERE id = ?", (), "outcome: recorded Won, replayed Interrupted"),
    (1, books(2, staked=lambda v: v + 1), (), "table's books at spin 2: recorded"),
    (2, books(4, table_balance=lambda v: 1.0), (), "table's books at spin 4: recorded"),
    (3, books(5, covered=lambda v: v[1:]), (), "table's books at spin 5: recorded"),
    (3, "UPDATE sessions SET total_time = '9:59:59' WHERE id = ?", (), "total_time: recorded 9:59:59"),
    (1, "UPDATE sessions SET strategy = 'Other' WHERE id = ?", (), "strategy: recorded Other, replayed Orvanta"),
    (2, "UPDATE balance_series SET balances = ? WHERE session_id = ?", (encode([1.0] * 7),), "balance graph: recorded"),
])
def test_replay_names_every_field_that_differs_from_the_record(tmp_path, capsys, three_records, sid, sql, args, line):
    tampered(three_records, tmp_path, sql, *args, sid)
    assert main(["replay", str(sid), "--data", str(tmp_path)]) == 1
    out = capsys.readouterr().out
    assert "Same result" not in out and f"The replay differs from the record:\n  - {line}" in out


@pytest.mark.parametrize("sql, column", [
    ("UPDATE sessions SET max_spins = -1", "max_spins"),
    ("UPDATE sessions SET max_spins = 'many'", "max_spins"),
    ("UPDATE sessions SET sectors = '[9]'", "sectors"),
    ("UPDATE sessions SET sectors = 'abc'", "sectors"),
    ("UPDATE sessions SET progression = '[]'", "progression"),
    ("UPDATE sessions SET wait = 1.5", "wait"),
    ("UPDATE sessions SET base_unit = 0", "base_unit"),
    ("UPDATE sessions SET goal = NULL", "goal"),
    ("UPDATE sessions SET balance = 'lots'", "balance"),
    ("UPDATE sessions SET seed = 'x'", "seed"),
    ("UPDATE sessions SET status = 'odd'", "status"),
    ("UPDATE sessions SET pace = 'slow'", "pace"),
    (books(3, result=lambda r: 99), "table_books entry for spin 3"),
    (books(3, staked=lambda r: "x"), "table_books entry for spin 3"),
    ("UPDATE table_books SET covered_sets = 'a,b'", "table's books (table_books) cannot be read"),
    ("UPDATE table_books SET covered = x'69'", "table's books (table_books) cannot be read"),
    ("UPDATE balance_series SET spins = x'6a5b'", "balance series"),
])
def test_replay_of_a_tampered_row_refuses_in_one_line_naming_the_column(tmp_path, capsys, three_records, sql, column):
    tampered(three_records, tmp_path, sql)
    assert main(["replay", "1", "--data", str(tmp_path)]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and err.startswith("orvanta: error: session 1 cannot be played again")
    assert column in err


def test_a_record_without_a_spin_limit_replays_to_its_end_and_no_further(tmp_path, capsys, three_records):
    # 0 is "no limit": the replay still stops one spin past the recorded ones.
    tampered(three_records, tmp_path, "UPDATE sessions SET max_spins = 0")
    assert main(["replay", "1", "--data", str(tmp_path)]) == 0
    assert main(["replay", "3", "--data", str(tmp_path)]) == 1
    assert "  - spins: recorded 12, replayed 13" in capsys.readouterr().out


def test_history_sums_up_the_sessions_and_says_what_a_cut_short_write_out_left(tmp_path, capsys, three_records,
                                                                                 monkeypatch):
    tampered(three_records, tmp_path, "SELECT 1")

    def killed(*args, **kwargs):
        raise KeyboardInterrupt
    # Session 4 is stopped while it writes out: after its record and picture, before its report.
    monkeypatch.setattr(session.Mailer, "deliver", killed)
    with pytest.raises(KeyboardInterrupt):
        playing.run(data_dir=str(tmp_path), seed=5, base_unit=1)
    monkeypatch.undo()
    rows = Store(tmp_path / "orvanta.db").sessions()
    booked = round(sum(r["balance"] - r["initial_balance"] for r in rows), 2)
    table = round(sum(r["table_balance"] - r["balance_given"] for r in rows), 2)
    seconds = sum(int(h) * 3600 + int(m) * 60 + int(s) for h, m, s in (r["total_time"].split(":") for r in rows))
    assert main(["history", "--data", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert (f"Totals: 4 sessions (2 Won, 1 Interrupted, 1 Table closed); booked {booked:+.2f} EUR; "
            f"table {table:+.2f} EUR; {seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d} at the table\n") in out
    written = {line.split()[0]: line.split()[-2] for line in out.splitlines() if line[:1].isdigit() and "session(s)" not in line}
    assert written == {"1": "all", "2": "all", "3": "all", "4": "report"}
    assert "Not all written, the record kept: session 4 (no report)." in out
    assert (tmp_path / "graphs" / "session-4.png").is_file() and not (tmp_path / "outbox").exists()
    # The CSV keeps every column, as stored.
    (row,) = [r for r in history_csv(tmp_path, capsys) if r["id"] == "4"]
    assert set(row) == {*storage.SESSION_COLUMNS, "points"} - {"import_key"}
    assert (row["written"], row["to_write"], row["table_balance"]) == \
        ("record,picture", "picture,report", str(rows[3]["table_balance"]))


class StopAtOnce(StopAt):
    def __enter__(self):
        raise KeyboardInterrupt


def test_a_session_stopped_before_its_first_spin_replays_as_nothing_to_play(tmp_path, capsys):
    playing.run(data_dir=str(tmp_path), graph=False, seed=8, view=StopAtOnce(0))
    (row,) = Store(tmp_path / "orvanta.db").sessions()
    assert (row["status"], row["points"]) == ("interrupted", 1)
    assert main(["replay", "1", "--data", str(tmp_path)]) == 0
    assert "stopped by the player before its first spin: nothing to play again" in capsys.readouterr().out
    copy = tmp_path / "copy"
    copy.mkdir()
    tampered(tmp_path / "orvanta.db", copy, "UPDATE sessions SET table_balance = 99")
    assert main(["replay", "1", "--data", str(copy)]) == 1
    assert "  - table balance: recorded 99.0, replayed 100.0" in capsys.readouterr().out
