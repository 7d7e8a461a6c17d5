"""Whole sessions of the live engine at the simulated table, through the
command line and the session runner: the table's own settled books against
the strategy's bookkeeping, and what the session leaves behind."""
import email
import email.policy
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

import smtpserver

import playing
from simhost.host import engine
from simhost.session import session
from simhost.cli import summary
from simhost.records.storage import Store
from simhost.cli.main import main
from simhost.casino.catalogue import to_cents
from simhost.base.wheel import neighbours

def play(tmp_path, **kw):
    kw.setdefault("seed", 11)
    return playing.run(data_dir=str(tmp_path), **kw)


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
    result, written = play(tmp_path, sectors=[1], progression=[1.0], wait=0, results=[5, 30, 7])
    assert result.table.ledger.results()[:3] == [5, 30, 7]
    assert not result.table.refused
    edges = check_books(written.db_path, written.session_id)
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
    assert msg["To"] == "me@example.com" and f"report: {outcome} (Simulated, table classic)" in msg["Subject"]
    body = msg.get_body(("plain",)).get_content()
    assert f"Strategy's balance: {balance:,.2f} EUR" in body and f"Session time: {total}" in body
    assert f"\n{fields['Outcome']}\n" in body and "Loss limit: 30.00 EUR" in body
    (attached,) = [part for part in msg.walk() if part.get_content_type() == "image/png"]
    assert attached.get_filename() == f"session-{sid}.png"
    assert f'src="cid:{attached["Content-ID"][1:-1]}"' in msg.get_body(("html",)).get_content()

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
    result, written = play(tmp_path, graph=False, goal=5.0)
    assert written.png_path is None and result.record is not None and written.delivery is not None


def test_a_session_cut_short_by_the_table_is_reported_and_exits_1(tmp_path, capsys):
    argv = ["play", "--goal", "500", "--max-loss", "99", "--balance", "100", "--max-spins", "5",
            "--seed", "1", "--data", str(tmp_path)]
    assert main(argv) == 1
    out = capsys.readouterr().out
    assert "TableClosed" not in out
    assert ("Stopped:          the table closed after 5 spins (its spin limit, --max-spins), before the "
            "strategy reached a stop") in out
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
    result, _ = play(tmp_path, light=[True] * 5, goal=0.0, say=said.append)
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
    result, _ = play(tmp_path, light=[True], goal=0.0, say=spy)
    rotamo, registered, clock = seen["rotamo"]
    assert rotamo is registered and rotamo.host is result.host and clock is result.table.clock
    assert (orv.Rotamo, orv.Live_Graph, orv.time, sys.modules.get("Rotamo"), sys.modules.get("Live_Graph")) == before


def watched_session(tmp_path, *signals, ignored=()):
    """A watched session in a process of its own, sent `signals` one second
    apart once it plays; returns (exit code, output, errors)."""
    def ignore():
        for signum in ignored:
            signal.signal(signum, signal.SIG_IGN)
    child = subprocess.Popen([sys.executable, "-P", "-m", "simhost", "play", "--realtime", "--seed", "3",
                              "--sectors", "1,4", "--data", str(tmp_path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=ignore)
    try:
        shown = []
        while not shown or not shown[-1].startswith("Watching the table"):
            shown.append(child.stdout.readline())
            assert shown[-1], "".join(shown) + child.stderr.read()
        for signum in signals:
            time.sleep(1.0)
            assert child.poll() is None, "the session ended before its signal"
            child.send_signal(signum)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return child.returncode, out, err


@pytest.mark.skipif(sys.platform == "win32", reason="sends POSIX signals")
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_a_session_ended_by_a_signal_is_recorded_as_interrupted_and_exits_128_plus_it(tmp_path, signum):
    code, out, err = watched_session(tmp_path, signum)
    assert code == 128 + signum, err
    name = signal.Signals(signum).name
    assert f"Stopped:          by {name}, as by Ctrl+C" in out
    assert "Interrupted \u2014 the player stopped the session after" in out
    (row,) = Store(tmp_path / "orvanta.db").sessions()
    assert (row["status"], row["outcome"], row["pace"]) == ("interrupted", "Interrupted", "realtime")
    assert (tmp_path / "graphs" / f"session-{row['id']}.png").read_bytes()[:4] == b"\x89PNG"
    (eml,) = (tmp_path / "outbox").glob("*.eml")
    assert "Interrupted" in email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)["Subject"]


@pytest.mark.skipif(sys.platform == "win32", reason="sends POSIX signals")
def test_a_session_started_with_hangups_ignored_plays_on_through_one(tmp_path):
    # As under nohup: the closed terminal's SIGHUP stays ignored; SIGTERM still stops it.
    code, out, err = watched_session(tmp_path, signal.SIGHUP, signal.SIGTERM, ignored=[signal.SIGHUP])
    assert code == 128 + signal.SIGTERM, err
    assert "Stopped:          by SIGTERM" in out


@pytest.mark.filterwarnings("ignore:Requiring AUTH while not requiring TLS")
@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_a_plain_login_to_a_server_on_this_machine_delivers_the_report(tmp_path, capsys, monkeypatch, host):
    monkeypatch.setenv("ORVANTA_SMTP_PASSWORD", "local-pw")
    with smtpserver.running_plain("local-pw") as inbox:
        code = main(["play", "--goal", "3", "--seed", "2", "--data", str(tmp_path), "--to", "me@example.com",
                     "--smtp-host", host, "--smtp-port", str(inbox.port), "--smtp-user", "player"])
    captured = capsys.readouterr()
    assert code == 0, captured.err
    assert f"Report:           sent through {host}:{inbox.port}" in captured.out
    ((_, recipients, _, over_tls),) = inbox.messages
    assert recipients == ["me@example.com"] and inbox.logins == [("player", False)] and not over_tls


def test_a_plain_login_to_another_machine_is_refused_before_the_session(tmp_path, capsys):
    with pytest.raises(SystemExit) as stop:
        main(["play", "--data", str(tmp_path), "--to", "me@example.com", "--smtp-host", "mail.example.com",
              "--smtp-user", "player"])
    assert stop.value.code == 2 and "--smtp-user needs --smtp-starttls" in capsys.readouterr().err
    assert not (tmp_path / "orvanta.db").exists()


def test_live_stats_without_a_display_says_no_window_can_open_and_plays_on(tmp_path, capsys, monkeypatch):
    from simhost.host import livegraph
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    monkeypatch.setattr(livegraph.sys, "platform", "linux")
    assert main(["play", "--live-stats", "--goal", "2", "--seed", "3", "--data", str(tmp_path)]) == 0
    captured = capsys.readouterr()
    assert ("note: --live-stats: no window can open here (no display: DISPLAY and WAYLAND_DISPLAY are not "
            "set); the session is played without it") in captured.err
    assert "Outcome:" in captured.out and len(Store(tmp_path / "orvanta.db").sessions()) == 1


def test_play_removes_what_killed_runs_left_half_written_a_day_ago(tmp_path, capsys):
    old = time.time() - 2 * 24 * 3600
    left = {tmp_path / "graphs" / ".picture-k1l2.png": old, tmp_path / "outbox" / ".report-a8x.eml.tmp": old,
            tmp_path / "graphs" / ".picture-live.png": time.time(),      # another run's, still writing
            tmp_path / "outbox" / "report-20200101-000000-1.eml": old}   # a report is never stale
    for path, mtime in left.items():
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(b"x")
        os.utime(path, (mtime, mtime))
    assert main(["play", "--goal", "2", "--seed", "3", "--data", str(tmp_path)]) == 0
    kept = {p for p in left if p.exists()}
    assert kept == {tmp_path / "graphs" / ".picture-live.png", tmp_path / "outbox" / "report-20200101-000000-1.eml"}


def test_the_report_holds_the_odds_printed_before_the_session_and_why_the_table_differs(tmp_path, capsys):
    # The demo's settings: one bet is won on an outer pocket of the table's 13.
    assert main(["play", "--sectors", "1,4", "--progression", "1,1,2,2,3,4,6", "--wait", "3", "--base-unit",
                 "0.2", "--table", "speed", "--seed", "7", "--data", str(tmp_path), "--to", "me@example.com"]) == 0
    out = capsys.readouterr().out
    printed = out.split("\n\n", 1)[0].splitlines()
    assert printed[0].startswith("Exact odds of these settings") and len(printed) >= 3
    fields = dict(re.findall(r"^  ([A-Z][a-z ]+):\s+(.*)$", out, re.M))
    assert fields["Difference"] == "+14.40 EUR (table minus strategy)"
    msg = email.message_from_bytes(open(fields["Report"], "rb").read(), policy=email.policy.default)
    text = msg.get_body(("plain",)).get_content()
    assert [line.strip() for line in printed] == [
        line.strip() for line in text.split("Exact odds, worked out before the session\n", 1)[1].split("\n\n")[0].splitlines()]
    assert re.search(r"Why they differ: They differ by \+14\.40 because 1 spin\(s\) landed on a pocket the table "
                     r"covered .* the strategy booked a loss\.\n", text)
    assert len(msg["Subject"]) <= 78
    (png,) = [part for part in msg.walk() if part.get_content_type() == "image/png"]
    assert png.get_content() == open(fields["Picture"], "rb").read()


@pytest.mark.skipif(sys.platform == "win32", reason="sends POSIX signals")
def test_a_signal_while_the_session_is_written_waits_for_the_writing_and_sets_the_exit_code():
    from simhost.session import interrupts
    before = signal.getsignal(signal.SIGTERM), signal.getsignal(signal.SIGINT)
    with interrupts.Guard() as guard:
        with guard.deferred():
            os.kill(os.getpid(), signal.SIGTERM)
            time.sleep(0.05)
            written = True
        assert written and guard.exit_code(0) == 128 + signal.SIGTERM
        # A second signal while writing is the player insisting: it ends the wait.
        with pytest.raises(KeyboardInterrupt), guard.deferred():
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(1)
        with pytest.raises(interrupts.Stopped) as stop:
            os.kill(os.getpid(), signal.SIGHUP)
            time.sleep(1)
    assert stop.value.signum == signal.SIGHUP
    assert (signal.getsignal(signal.SIGTERM), signal.getsignal(signal.SIGINT)) == before
