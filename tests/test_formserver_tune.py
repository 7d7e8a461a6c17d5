"""The form server's /tune: the tuner's best settings for the money in the
query as JSON, on the same solvers and bounds as /odds, each setting read as
/odds reads it."""
import http.client
import os
import json

import pytest

from simhost.exact import view as oddsview
from simhost.base import rules
from simhost.formserver import odds_endpoint as odds, tune_endpoint as tune
from simhost.exact import live_odds
from simhost.exact import tune as tuner
from test_formserver_odds import server  # noqa: F401  (the fixture)

MONEY = "balance=100&goal=20&max_loss=50"


def get(srv, path, **headers):
    """GET with room for a search: the tuner takes a few seconds where /odds takes milliseconds."""
    port = srv.server_address[1]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", path, headers={"Host": f"127.0.0.1:{port}", **headers})
        response = conn.getresponse()
        body = response.read()
        if response.headers["Content-Type"] == "application/json":
            body = json.loads(body)
        return response.status, response.headers, body
    finally:
        conn.close()


def test_the_best_settings_are_the_tuners_and_odds_scores_them_alike(server):
    status, _, got = get(server, f"/tune?{MONEY}&base_unit=0.1&progression=1")
    assert status == 200
    assert (got["table"], got["max_steps"]) == ("classic", tune.MAX_STEPS)
    s = oddsview.Settings([1.0], 100, 20, 50, table="classic")
    want = tuner.search(s, max_steps=tune.MAX_STEPS, budget=tune.budget(s))
    assert got["scored"] == len(want.scored)
    assert got["limit"] == {"Won": want.limit[0].won, "money": want.limit[1].won}
    cands = got["candidates"]
    assert 1 <= len(cands) <= tune.SHOWN
    assert (cands[0]["base_unit"], tuple(cands[0]["progression"])) == (want.best[0].base_unit,
                                                                      want.best[0].progression)
    wons = [c["live"]["Won"] for c in cands]
    assert wons == sorted(wons, reverse=True)
    # Nothing the strategy plays reaches past what any betting system can.
    assert all(w <= got["limit"]["Won"] for w in wons) and got["limit"]["Won"] <= got["limit"]["money"]
    for c in cands:
        live = live_odds(c["base_unit"], c["progression"], 100, 20, 50, table_max=100.0)
        assert {k: c["live"][k] for k in oddsview.OUTCOMES} == live.outcomes
        assert c["money"]["expected"] == -live.expected_staked / rules.POCKETS
        assert sum(c["live"]["table_limit"].values()) == pytest.approx(live.outcomes["Table Limit"], abs=1e-9)
        assert "distribution" not in c["money"] and "final_balances" not in c["live"]
        assert c["table_limit_words"]["floor"] == "stopped before the loss floor"
        # What the card shows once the setting is copied into the form: the same figures.
        query = (f"{MONEY}&table=classic&base_unit={c['base_unit']}"
                 f"&progression={','.join(map(str, c['progression']))}")
        status, _, again = get(server, f"/odds?{query}")
        assert status == 200
        assert {k: again["live"][k] for k in oddsview.OUTCOMES} == live.outcomes
        assert again["money"] == c["money"] and again["live"]["table_limit"] == c["live"]["table_limit"]


def test_the_base_unit_and_progression_are_optional_and_max_steps_is_kept(server):
    status, _, got = get(server, f"/tune?{MONEY}&table=micro&max_steps=2")
    assert status == 200 and got["table"] == "micro" and got["max_steps"] == 2
    assert got["candidates"] and all(len(c["progression"]) <= 2 for c in got["candidates"])


@pytest.mark.parametrize("query, field, says", [
    ("goal=20&max_loss=50", "balance", "Balance is required"),
    ("balance=0&goal=20&max_loss=50", "balance", "Balance: the amount must be above 0"),
    ("balance=1e308&goal=20&max_loss=50", "balance", "more than the table can hold"),
    (f"{MONEY}&table=nowhere", "table", "no table 'nowhere'"),
    (f"{MONEY}&progression=abc", "progression", "could not convert string to float"),
    (f"{MONEY}&base_unit=x", "base_unit", "Base unit: 'x' is not a number"),
    (f"{MONEY}&max_steps=0", "max_steps", "give 1 to 6 steps"),
    (f"{MONEY}&max_steps=7", "max_steps", "give 1 to 6 steps"),
    (f"{MONEY}&max_steps=2&max_steps=3", "max_steps", "more than once"),
    (f"{MONEY}&colour=red", None, "unknown setting colour"),
    ("balance=1e13&goal=10&max_loss=50", None, "outside the exact odds"),
])
def test_bad_settings_are_a_400_that_names_the_field(server, query, field, says):
    status, _, got = get(server, f"/tune?{query}")
    assert status == 400
    assert says in got["error"] and got["field"] == field


@pytest.mark.parametrize("headers, status", [
    ({"Referer": "http://127.0.0.1:{port}/"}, 200),
    ({"Origin": "http://evil.example"}, 403),
    ({"Host": "evil.example"}, 403),
])
def test_the_forms_host_and_origin_rules_hold(server, headers, status):
    port = server.server_address[1]
    headers = {k: v.format(port=port) for k, v in headers.items()}
    got, _, body = get(server, f"/tune?{MONEY}&max_steps=1", **headers)
    assert got == status
    if status == 403 and "Host" not in headers:
        assert "own page only" in body["error"]


def test_while_the_solvers_are_busy_a_search_is_told_to_come_back_and_answered_when_asked_again(server):
    for _ in range(odds.SOLVERS):
        assert server.solvers._slots.acquire(blocking=False)     # as solves of /odds under way hold them
    try:
        status, head, body = get(server, f"/tune?{MONEY}&max_steps=1")
        assert status == 503 and head["Retry-After"] == str(odds.RETRY_AFTER)
        assert "asking again shortly" in body["error"]
        assert get(server, f"/tune?{MONEY}&max_steps=9")[0] == 400      # a bad question needs no solver
    finally:
        for _ in range(odds.SOLVERS):
            server.solvers._slots.release()
    status, _, body = get(server, f"/tune?{MONEY}&max_steps=1")
    assert status == 200 and body["candidates"]


def test_a_search_holds_a_solver_that_odds_then_cannot_take(server, monkeypatch):
    """The searches and the odds share one pool: a search under way leaves one solver fewer."""
    for _ in range(odds.SOLVERS - 1):
        assert server.solvers._slots.acquire(blocking=False)
    try:
        seen = []
        monkeypatch.setattr(server.solvers, "_slots", _Held(server.solvers._slots, seen, server))
        assert get(server, f"/tune?{MONEY}&max_steps=1")[0] == 200
        assert seen == [503]
    finally:
        monkeypatch.undo()
        for _ in range(odds.SOLVERS - 1):
            server.solvers._slots.release()
    assert get(server, f"/odds?base_unit=0.1&{MONEY}")[0] == 200


class _Held:
    """The solvers' slots, asking /odds once just after a search took the last one."""

    def __init__(self, slots, seen, srv):
        self._slots, self._seen, self._srv, self._asked = slots, seen, srv, False

    def acquire(self, blocking=True):
        got = self._slots.acquire(blocking=blocking)
        if got and not self._asked:
            self._asked = True
            self._seen.append(get(self._srv, f"/odds?base_unit=0.1&{MONEY}")[0])
        return got

    def release(self):
        self._slots.release()


def test_a_search_past_its_time_is_ended_and_the_next_is_answered(server, monkeypatch):
    monkeypatch.setattr(tune, "TUNE_SECONDS", 0.0)
    status, _, got = get(server, f"/tune?{MONEY}&max_steps=1")
    assert status == 500 and "took too long" in got["error"] and "orvanta tune" in got["error"]
    monkeypatch.undo()
    assert get(server, f"/tune?{MONEY}&max_steps=1")[0] == 200


@pytest.mark.skipif(os.name != "posix" or odds.under_sanitizer(),
                    reason="a search's memory is capped where the system (and no sanitizer) allows it")
def test_a_search_above_its_memory_is_refused_in_words_and_the_next_is_answered(server, monkeypatch):
    monkeypatch.setattr(tune, "TUNE_MEMORY", 1 * 2**20)
    status, _, got = get(server, f"/tune?{MONEY}&max_steps=2")
    # Refused in words, or (should the cap strike the process's own machinery) reported as not worked out.
    assert (status, "more memory" in got["error"]) == (400, True) or status == 500
    monkeypatch.undo()
    assert get(server, f"/tune?{MONEY}&max_steps=1")[0] == 200


@pytest.mark.skipif(not os.path.exists("/proc/self/status") or odds.under_sanitizer(),
                    reason="reads glibc's address space from /proc; the sanitizer has its own allocator")
def test_a_search_in_a_capped_solver_keeps_its_threads_well_inside_the_cap():
    # A malloc arena per solver thread reserves 64 MB each: without a bound
    # on them a search reserved about the whole cap, and a thread started
    # then could abort the solver's process.
    import subprocess
    import sys
    script = """
import sys
from simhost.formserver import odds_endpoint as odds, tune_endpoint as tune

def vm(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key)) * 1024

s, steps = tune.question("balance=100&goal=20&max_loss=50&table=micro&max_steps=3")
before = vm("VmSize")
assert odds._capped(tune.best, tune.TUNE_MEMORY, "too large", s, steps)["candidates"]
print(vm("VmPeak") - before)
"""
    done = subprocess.run([sys.executable, "-P", "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < tune.TUNE_MEMORY / 2
