"""The form server's /odds: the exact odds of the settings in the query as
JSON, under the form's Host and Origin rules, with a clear 400 on bad input."""
import json
import os
import threading
import urllib.parse

import pytest

from simhost import formserver
from simhost.formserver import odds_endpoint as odds
from simhost.exact import live_odds, offline_odds
from serving import serving
from test_formserver import request

QUERY = "base_unit=0.1&balance=100&goal=10&max_loss=50&progression=1,2,4"


@pytest.fixture
def server(tmp_path):
    folder = tmp_path / "host"
    folder.mkdir()
    (folder / "index.html").write_text("<!DOCTYPE html><title>host</title>\n")
    with serving(formserver.make_server(str(folder), appdata=str(tmp_path / "appdata"), port=0,
                                        quiet=True)) as srv:
        yield srv


def get(server, query, **headers):
    status, head, body = request(server, "GET", f"/odds?{query}", headers=headers)
    assert head["Content-Type"] == "application/json"
    return status, json.loads(body)


def test_the_answer_is_the_exact_odds_of_the_settings(server):
    status, got = get(server, QUERY + "&table=classic&wait=2&sectors=3")
    assert status == 200
    live = live_odds(0.1, [1, 2, 4], 100, 10, 50, table_max=100.0, sectors=[3], wait=2)
    assert {k: got["live"][k] for k in ("Won", "Lost", "Tied", "Table Limit")} == live.outcomes
    assert got["live"]["expected_bets"] == live.expected_bets
    assert got["live"]["expected_spins"] == live.expected_spins
    assert got["offline"]["yes"] == offline_odds(0.1, 100, 10, 50).yes
    assert (got["table"], got["table_max"]) == ("classic", 100.0)
    assert "final_balances" not in got["live"]
    assert 0 <= got["estimate_percent"] <= 100 and got["estimate_margin"] > 0


def test_without_a_table_no_limit_per_number_applies(server):
    _, got = get(server, "base_unit=1&balance=20&goal=10&max_loss=20&progression=1,2,4,8")
    assert got["table_max"] is None
    assert got["live"]["Won"] == live_odds(1, [1, 2, 4, 8], 20, 10, 20).outcomes["Won"]


MONEY = {"base_unit": "0.1", "balance": "100", "goal": "10", "max_loss": "50"}


def money_query(**changed):
    return "&".join(f"{k}={v}" for k, v in {**MONEY, **changed}.items())


@pytest.mark.parametrize("query, field, says", [
    ("balance=100&goal=10&max_loss=50", "base_unit", "Base unit is required"),
    (money_query(base_unit="x"), "base_unit", "Base unit: 'x' is not a number"),
    (money_query(base_unit="0"), "base_unit", "Base unit: the amount must be above 0"),
    (money_query(balance="nan"), "balance", "not a finite number"),
    # What the command line refuses, the page's odds refuse alike.
    (money_query(balance="0"), "balance", "Balance: the amount must be above 0"),
    (money_query(goal="-5"), "goal", "Goal: the amount must be at least 0"),
    (money_query(goal="inf"), "goal", "not a finite number"),
    (money_query(max_loss="-1"), "max_loss", "Max loss: the amount must be at least 0"),
    # Amounts a double holds but the table cannot: refused, not a dropped connection.
    *[(money_query(**{name: "1e308"}), name, "more than the table can hold")
      for name in ("base_unit", "balance", "goal", "max_loss")],
    (money_query(progression="1e308"), "progression", "more than the table can hold"),
    ("base_unit=0.1&base_unit=0.2&balance=100&goal=10&max_loss=50", "base_unit", "more than once"),
    (money_query(progression="0,0"), "progression", "at least one above 0"),
    # The progression as the strategy's intake reads it from the saved form.
    (money_query(progression="abc"), "progression", "could not convert string to float: 'abc'"),
    (money_query(progression="1+2+4"), "progression", "could not convert string to float"),
    (money_query(progression="1,-2"), "progression", "must be at least 0"),
    (QUERY + "&table=nowhere", "table", "no table 'nowhere'"),
    (QUERY + "&sectors=7", "sectors", "sectors are numbers 1 to 6"),
    (QUERY + "&wait=-1", "wait", "Wait: must be 0 or more"),
    (QUERY + "&colour=red", None, "unknown setting colour"),
    ("base_unit=0.1&balance=1e13&goal=10&max_loss=50", None, "outside the exact odds"),
    ("a=%ff", None, "not readable"),
    ("x" * 3000, None, "too long"),
])
def test_bad_settings_are_a_400_that_names_the_field(server, query, field, says):
    status, got = get(server, query)
    assert status == 400
    assert says in got["error"] and got["field"] == field


@pytest.mark.parametrize("text, played", [
    ("[1, 2]", [1.0, 2.0]),         # a literal, as the intake takes it
    ("1;1;2", [1.0, 1.0, 2.0]),
    ("3", [3.0]),
])
def test_the_progression_is_read_as_the_intake_reads_it(server, text, played):
    status, got = get(server, money_query(progression=urllib.parse.quote(text)))
    assert status == 200 and got["played"]["progression"] == played
    assert got["live"]["Won"] == live_odds(0.1, played, 100, 10, 50).outcomes["Won"]


def test_a_chain_above_the_bound_is_reported_with_its_size_not_solved(server, monkeypatch):
    monkeypatch.setattr(odds, "STATES", 1000)
    status, got = get(server, "base_unit=0.01&balance=100&goal=10&max_loss=100")
    assert status == 200
    assert not got["live"]["solved"] and got["live"]["states"] > 1000
    assert got["estimate_percent"] is not None          # shown instead


def test_a_chain_too_slow_to_solve_while_the_player_waits_is_reported_unsolved(monkeypatch):
    # What a solver's process answers, with the work a person may wait for
    # cut down so that this chain of 161,621 states is beyond it.
    from simhost.exact import live
    monkeypatch.setattr(live, "INTERACTIVE_WORK", 1e6)
    unit, s = odds.settings("base_unit=0.01&balance=1000&goal=40&max_loss=500&progression=1,2,4")
    got = odds.solve(unit, s, odds.STATES)
    assert not got["live"]["solved"] and "while you wait" in got["live"]["notes"][0]
    assert got["estimate_percent"] is not None and got["money"] is None       # the estimate is shown instead


@pytest.mark.parametrize("headers, status", [
    ({"Referer": "http://127.0.0.1:{port}/"}, 200),          # the server's own page
    ({}, 200),                                                # a program, not a page
    ({"Origin": "http://evil.example"}, 403),
    ({"Referer": "http://evil.example/page"}, 403),
    ({"Host": "evil.example"}, 403),                          # DNS rebinding
])
def test_the_forms_host_and_origin_rules_hold(server, headers, status):
    port = server.server_address[1]
    headers = {k: v.format(port=port) for k, v in headers.items()}
    got, _, body = request(server, "GET", f"/odds?{QUERY}", headers=headers)
    assert got == status
    if status == 403 and "Host" not in headers:
        assert "own page only" in json.loads(body)["error"]


# --- A flood of questions ------------------------------------------------------------

def test_with_every_solver_busy_a_question_is_told_to_come_back_and_the_form_still_answers(server):
    for _ in range(odds.SOLVERS):
        assert server.solvers._slots.acquire(blocking=False)     # as solves under way hold them
    try:
        status, head, body = request(server, "GET", f"/odds?{QUERY}")
        assert status == 503 and head["Retry-After"] == str(odds.RETRY_AFTER)
        assert "other settings" in json.loads(body)["error"]
        # A bad question is answered at once: it needs no solver.
        assert get(server, money_query(balance="0"))[0] == 400
        assert request(server, "GET", "/")[0] == 200
        status, _, _ = request(server, "POST", "/submit", body=b"orvanta_sector=1",
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
        assert status == 200
    finally:
        for _ in range(odds.SOLVERS):
            server.solvers._slots.release()
    assert get(server, QUERY)[0] == 200


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm") or odds.under_sanitizer(),
                    reason="reads the process's memory from /proc (meaningless under the sanitizer's quarantine)")
def test_a_flood_of_heavy_questions_leaves_the_servers_memory_as_it_was(server):
    heavy = "base_unit=0.01&balance=500&goal=50&max_loss=500"
    assert get(server, heavy)[0] == 200             # the solver's machinery loaded once
    before = _resident_bytes()
    answers = []

    def ask():
        status, head, body = request(server, "GET", f"/odds?{heavy}")
        answers.append((status, head.get("Retry-After")))
    askers = [threading.Thread(target=ask) for _ in range(8)]
    for t in askers:
        t.start()
    for t in askers:
        t.join(60)
    assert len(answers) == 8
    assert all(status == 200 or (status == 503 and retry) for status, retry in answers)
    assert _resident_bytes() - before < 20 * 2**20


@pytest.mark.skipif(os.name != "posix" or odds.under_sanitizer(),
                    reason="a solve's memory is capped where the system (and no sanitizer) allows it")
def test_a_solve_above_its_memory_is_a_400_not_a_dead_server(server, monkeypatch):
    monkeypatch.setattr(odds, "SOLVE_MEMORY", 1 * 2**20)
    status, got = get(server, "base_unit=0.01&balance=300&goal=30&max_loss=300&progression=1,2,4")
    # Refused in words, or (should the cap strike the process's own machinery) reported as not worked out.
    assert (status, "more memory" in got["error"]) == (400, True) or status == 500
    monkeypatch.undo()
    assert get(server, QUERY)[0] == 200


def test_a_solve_past_its_time_is_ended_and_the_next_question_is_answered(server, monkeypatch):
    monkeypatch.setattr(odds, "SOLVE_SECONDS", 0.0)       # any solve is past its time
    status, got = get(server, QUERY)
    assert status == 500 and "took too long" in got["error"]
    monkeypatch.undo()
    assert get(server, QUERY)[0] == 200
