"""Whole sessions of the live engine at the simulated table, through the
command line and the session runner: the table's own settled books against
the strategy's bookkeeping, and what the session leaves behind."""
import email
import email.policy
import os
import re
import sqlite3

import pytest

import smtpserver

from simhost import engine, session, summary
from simhost.storage import Store
from simhost.cli import main
from simhost.tables import to_cents
from simhost.wheel import neighbours

def play(tmp_path, **kw):
    kw.setdefault("seed", 11)
    return session.run(session.PlayOptions(data_dir=str(tmp_path), **kw))


def check_books(db, sid):
    """Per spin, the strategy's balance moves exactly as the table's settlement
    does, except on a bet won on one of the two pockets the table covers beyond
    the strategy's sector; the final difference is exactly those payouts.
    Both books are read back from the session's database rows."""
    store = Store(db)
    row = next(r for r in store.sessions() if r["id"] == sid)
    spins, balances = store.series(sid)
    points = {}
    for x, y in zip(spins, balances):
        points.setdefault(x, y)
    rounds = {n: (res, to_cents(st), to_cents(rt), cov) for n, res, st, rt, _, cov in store.rounds(sid)}
    edges = {n for n, (res, _, _, cov) in rounds.items() if session.edge_hit(cov, res)}
    compared = 0
    for k in sorted(points):
        if k == 0 or k - 1 not in points:
            continue
        result, staked, returned, covered = rounds[k]
        strategy = to_cents(points[k]) - to_cents(points[k - 1])
        if k in edges:
            assert (returned - staked) - strategy == returned
        else:
            assert strategy == returned - staked, f"spin {k}: result {result}, covered {covered}"
            compared += 1
    assert compared >= 10 and len(rounds) == max(points)
    assert to_cents(row["table_balance"]) - to_cents(row["balance"]) == sum(rounds[k][2] for k in edges)
    return edges


@pytest.mark.parametrize("table, sectors, progression, wait, unit", [
    ("classic", "1", "1", 0, 0.1),                 # "Old way": chip combinations
    ("speed", "1,4", "1,1,2,3,5", 2, 0.2),         # a plan with doubles
    ("micro", "3;6;2", "1,2,4", 1, 0.05),
    ("vip", "5,5", "1,3", 4, 1.0),
])
def test_strategy_and_table_books_agree_spin_by_spin(tmp_path, capsys, table, sectors, progression, wait, unit):
    argv = ["play", "--table", table, "--sectors", sectors, "--progression", progression,
            "--wait", str(wait), "--base-unit", str(unit), "--balance", str(1000 * unit),
            "--goal", str(300 * unit), "--max-loss", str(600 * unit), "--seed", "11",
            "--data", str(tmp_path), "--no-graph"]
    assert main(argv) == 0
    out = capsys.readouterr().out
    edges = check_books(tmp_path / "orvanta.db", 1)
    assert "refused" not in out and "could not make" not in out
    assert ("Difference:       none" in out) == (not edges)


def test_a_bet_won_on_an_edge_pocket_shows_in_the_summary(tmp_path):
    # Sector 1 is 24 .. 29 around 14; the table's 13 also cover 5 and 7.
    assert set(neighbours(14, 13)) - set(neighbours(14, 11)) == {5, 7}
    result = play(tmp_path, sectors=[1], progression=[1.0], wait=0, results=[5, 30, 7])
    assert result.table.ledger.results()[:3] == [5, 30, 7]
    assert not result.table.refused
    edges = check_books(result.db_path, result.session_id)
    assert {1, 3} <= edges
    text = summary.describe(result)
    gap = round(result.table.balance - result.strategy_balance, 2)
    assert gap >= 7.2
    assert f"Difference:       +{gap:,.2f} EUR (table minus strategy)" in text
    assert re.search(rf"{len(edges)} spin\(s\) landed on a pocket the table covered", text)


def test_play_records_reports_and_draws_the_session(tmp_path, capsys):
    data = tmp_path / "data"
    argv = ["play", "--sectors", "2,5", "--progression", "1,1,2,3", "--wait", "1", "--base-unit", "0.1",
            "--balance", "50", "--goal", "10", "--max-loss", "30", "--table", "classic", "--seed", "4",
            "--data", str(data), "--to", "me@example.com"]
    assert main(argv) == 0
    out = capsys.readouterr().out
    fields = dict(re.findall(r"^  ([A-Z][a-z ]+):\s+(.*)$", out, re.M))
    outcome, _, why = fields["Outcome"].partition(" — ")
    assert outcome in ("Won", "Lost", "Tied", "Table Limit") and why
    final = float(fields["Strategy balance"].split()[0].replace(",", ""))

    con = sqlite3.connect(data / "orvanta.db")
    row = con.execute("SELECT id, casino, strategy, base_unit, initial_balance, goal, balance, outcome,"
                      " total_time, table_name, seed, table_balance FROM sessions").fetchall()
    con.close()
    points = list(zip(*Store(data / "orvanta.db").series(row[0][0])))
    assert len(row) == 1
    sid, casino, strategy, unit, start, goal, balance, rec_outcome, total, tname, seed, tbal = row[0]
    assert (casino, strategy, unit, start, goal, tname, seed) == ("Simulated", "Orvanta", 0.1, 50.0, 10.0, "classic", 4)
    assert (balance, rec_outcome) == (final, outcome)
    assert tbal == float(fields["Table balance"].split()[0].replace(",", ""))
    assert points[0] == (0, 50.0) and points[-1][1] == balance
    assert re.fullmatch(r"\d+:\d\d:\d\d", total) and fields["Session time"].startswith(total)
    assert fields["Spins"].startswith(f"{points[-1][0]},")
    assert fields["Record"] == f"{data / 'orvanta.db'} (session {sid})"

    eml = fields["Report"]
    assert os.path.dirname(eml) == str(data / "outbox")
    with open(eml, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    assert msg["To"] == "me@example.com" and fields["Outcome"] in msg["Subject"]
    body = msg.get_body(("plain",)).get_content()
    assert f"Strategy's balance: {balance:,.2f} EUR" in body and f"Session time: {total}" in body
    assert f"\n{fields['Outcome']}\n" in body and "Loss limit: 30.00 EUR" in body
    (attached,) = msg.iter_attachments()
    assert attached.get_filename() == f"session-{sid}.png"

    png = fields["Picture"]
    assert png == str(data / "graphs" / f"session-{sid}.png")
    with open(png, "rb") as f:
        assert f.read() == attached.get_content()

    assert main(["history", "--data", str(data)]) == 0
    listing = capsys.readouterr().out
    assert rec_outcome in listing and "1 session(s)" in listing
    assert main(["history", "--data", str(data), "--csv", str(tmp_path / "s.csv")]) == 0
    assert (tmp_path / "s.csv").read_text().count("\n") == 2


def test_demo_plays_and_prints_its_summary(tmp_path, capsys):
    assert main(["demo", "--data", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert out.startswith("Demo: sectors [1, 4]")
    for name in ("Outcome:", "Strategy balance:", "Table balance:", "Record:", "Report:", "Picture:"):
        assert name in out


def test_no_graph_session_still_records_and_reports(tmp_path):
    result = play(tmp_path, graph=False, goal=5.0)
    assert result.png_path is None and result.record is not None and result.delivery is not None


def test_a_session_cut_short_by_the_table_is_reported_and_exits_1(tmp_path, capsys):
    argv = ["play", "--goal", "500", "--max-loss", "99", "--balance", "100", "--max-spins", "5",
            "--seed", "1", "--data", str(tmp_path)]
    assert main(argv) == 1
    out = capsys.readouterr().out
    assert "Stopped:          TableClosed: the table closed after 5 spins" in out
    assert ("Outcome:          Table closed — the table closed after 5 spins, before the strategy "
            "reached any of its stops (goal line 600.00, floor 1.00)") in out
    # Recorded as stopped, with its report and picture, like any other session.
    (row,) = Store(tmp_path / "orvanta.db").sessions()
    assert (row["status"], row["outcome"]) == ("stopped", "Table closed")
    assert f"Record:           {tmp_path / 'orvanta.db'} (session {row['id']})" in out
    (png,) = (tmp_path / "graphs").iterdir()
    assert png.name == f"session-{row['id']}.png" and f"Picture:          {png}" in out
    assert len(list((tmp_path / "outbox").glob("*.eml"))) == 1


def test_light_mode_wait_mutes_once_and_speaks_twice_7_seconds_apart_on_the_virtual_clock(tmp_path):
    said = []
    result = play(tmp_path, light=[True] * 5, goal=0.0, say=said.append)
    host = result.host
    assert host.muted and len(host.spoken) == 2
    assert host.spoken[1] - host.spoken[0] == 7
    assert said[0] == "(host muted)" and said[1].startswith("(voice) ")
    assert result.record.outcome == "Won"


def test_play_delivers_the_report_over_starttls_and_never_shows_the_password(tmp_path, capsys, monkeypatch):
    monkeypatch.setenv("ORVANTA_SMTP_PASSWORD", "pw-only-in-env")
    with smtpserver.running(tmp_path, "pw-only-in-env") as inbox:
        assert main(["play", "--goal", "3", "--seed", "2", "--data", str(tmp_path / "data"),
                     "--to", "me@example.com", "--smtp-host", "127.0.0.1", "--smtp-port", str(inbox.port),
                     "--smtp-starttls", "--smtp-cafile", inbox.cert, "--smtp-user", "player"]) == 0
    out = capsys.readouterr().out
    assert f"Report:           sent through 127.0.0.1:{inbox.port}" in out
    ((_, recipients, data, over_tls),) = inbox.messages
    assert recipients == ["me@example.com"] and over_tls and inbox.logins == [("player", True)]
    msg = email.message_from_bytes(data, policy=email.policy.default)
    assert msg["To"] == "me@example.com" and msg["Subject"].startswith("Orvanta session report: ")
    assert "pw-only-in-env" not in out
    for path in (tmp_path / "data").rglob("*"):
        if path.is_file():
            assert b"pw-only-in-env" not in path.read_bytes()
    assert not (tmp_path / "data" / "outbox").exists()


def test_a_session_puts_the_host_modules_and_the_clock_back_afterwards(tmp_path):
    import sys
    orv = engine.load()
    before = (orv.Rotamo, orv.Live_Graph, orv.time, sys.modules.get("Rotamo"), sys.modules.get("Live_Graph"))
    seen = {}

    def spy(text):
        seen.setdefault("rotamo", (orv.Rotamo, sys.modules.get("Rotamo"), orv.time))
    result = play(tmp_path, light=[True], goal=0.0, say=spy)
    rotamo, registered, clock = seen["rotamo"]
    assert rotamo is registered and rotamo.host is result.host and clock is result.table.clock
    assert (orv.Rotamo, orv.Live_Graph, orv.time, sys.modules.get("Rotamo"), sys.modules.get("Live_Graph")) == before
