"""Fault tables: every call a run makes, made to fail in turn, once with an
ordinary error and once with an interruption.

A live session fails as the plain-Python model fails under the same fault
(only the dummy action swallows ordinary errors; nothing is saved or sent
after a failure), the intake stops before any play, and an installer
operation that fails leaves the host file byte for byte as it was.
"""
import contextlib
import datetime
import errno
import io
import json
import locale
import os
import shutil
import subprocess
import sys
import types

import pytest

import Orvanta
import model_session
from faults import Fault, FaultyLog, Proxy
from fakehost import FakeClock, FakeHost, fake_live_graph
from installer_model import INSERTIONS, REMOVALS, model

KINDS = [RuntimeError, KeyboardInterrupt]
DUMMY_ACTION = {"get_base_units", "click_at_base_unit", "click_on_black", "sleep", "click_at_undo"}


# --- Live session ------------------------------------------------------------------

class LoggedClock(FakeClock):
    def time(self):
        self.log.append(("time", ()))
        return self.now


def script(monkeypatch, log):
    """A whole session from the saved form: intake, light mode, watching with
    dummy actions, a priming, a lost bet the old way, a won bet by plan with a
    double at "Stake_us", the report and the window loop."""
    host = FakeHost(
        log, is_light=iter([True, True, False]), can_I_bet=True, bet_time_closed=True,
        result_check=iter([0, 14, 0, 14]), max_bets=[5], get_base_units=[0.5, 0.1],
        optimize_bet_placement=iter(["Old way", ([2, 0], [0, 1]), ([2, 0], [0, 1])]),
        find_best_combination={1: 1}, format_time=lambda s: f"{s} s",
    )
    reads = iter([None, {"form": 1}])
    monkeypatch.setattr(Orvanta, "Rotamo", host.module)
    monkeypatch.setattr(Orvanta, "Live_Graph", fake_live_graph(log))
    monkeypatch.setattr(Orvanta, "time", LoggedClock(log).as_module())
    today = types.SimpleNamespace(strftime=lambda fmt: log.append(("strftime", fmt)) or "09/01/2026")
    monkeypatch.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: log.append(("now", ())) or today))
    monkeypatch.setattr(Orvanta, "os", types.SimpleNamespace(
        getenv=lambda name: log.append(("getenv", name)) or "/appdata",
        makedirs=lambda path, exist_ok: log.append(("makedirs", path)),
        path=types.SimpleNamespace(join=lambda *parts: log.append(("join", parts)) or "/".join(parts))))
    monkeypatch.setattr(Orvanta, "open", lambda *args: log.append(("open", args)) or types.SimpleNamespace(
        close=lambda: log.append(("close", ()))), raising=False)
    monkeypatch.setattr(Orvanta, "read_data_from_file", lambda path: log.append(("read", path)) or next(reads))
    monkeypatch.setattr(Orvanta, "process_orvanta_data",
                        lambda data: log.append(("process", data)) or ([1], [1.0, 2.0], 1))


ARGS = ("Stake_us", "T1", "EUR", 1, 100, 20, 100, 0, "user@example.org", "v2", True)


def session(play, fault, monkeypatch):
    log = FaultyLog(fault)
    with monkeypatch.context() as m:
        script(m, log)
        try:
            ended = play(*ARGS)
        except (Exception, KeyboardInterrupt) as e:  # how the session failed is what is compared
            ended = e
    return list(log), ended


ENGINE = Orvanta.Orvanta_Strategy


def MODEL(*args):
    return model_session.orvanta_strategy(Orvanta, *args)


@pytest.fixture(scope="module")
def clean(request):
    with pytest.MonkeyPatch.context() as m:
        log, ended = session(ENGINE, Fault(), m)
    assert ended is None and log[-1] == ("run", ())
    # The session makes every kind of call the engine has.
    made = {entry[0] for entry in log}
    assert made >= {"is_light", "mute", "speak_message", "adjust_length_section", "LiveGraph", "update_graph",
                    "keep_alive", "can_I_bet", "bet_time_closed", "result_check", "max_bets",
                    "optimize_bet_placement", "find_best_combination", "click_on_the_wheel", "click_at_double",
                    "format_time", "save_balance", "save_data", "send_email", "run", "time", "now", "strftime", "read",
                    "process", "open", "close", "makedirs", "getenv", "join"} | DUMMY_ACTION
    return log


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.__name__)
def test_every_call_of_a_session_failing_ends_it_as_the_model_says(clean, monkeypatch, kind):
    swallowed = []
    for k in range(1, len(clean) + 1):
        engine_log, engine_end = session(ENGINE, Fault(k, kind), monkeypatch)
        model_log, model_end = session(MODEL, Fault(k, kind), monkeypatch)
        where = f"call {k}: {clean[k - 1]}"
        assert (repr(engine_log), repr(engine_end)) == (repr(model_log), repr(model_end)), where
        if isinstance(engine_end, BaseException):
            assert type(engine_end) is kind, where
            assert len(engine_log) == k, where  # nothing after the failure: no record, no report
        else:
            swallowed.append(clean[k - 1][0])
    # Only the dummy action goes on after an ordinary error, and never after an interruption.
    if kind is KeyboardInterrupt:
        assert swallowed == []
    else:
        assert swallowed and set(swallowed) <= DUMMY_ACTION


def test_a_failing_session_leaks_nothing(clean, monkeypatch):
    from test_leaks import LEAK, blocks_per_call

    def every_fault():
        for kind in KINDS:
            for k in range(1, len(clean) + 1):
                session(ENGINE, Fault(k, kind), monkeypatch)
    # One block left by one failing call shows as one block per sweep.
    assert blocks_per_call(every_fault, 10) < LEAK


# --- The settings intake on real files -----------------------------------------------

@pytest.fixture
def appdata(tmp_path, monkeypatch, host):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form = tmp_path / "Dallvik_Roulette" / "form_data.txt"
    form.parent.mkdir()
    host.answers.update(is_light=False, can_I_bet=True, bet_time_closed=True, result_check=14, max_bets=[5],
                        optimize_bet_placement="Old way", find_best_combination={0.5: 1},
                        format_time=lambda s: "0 s", get_base_units=[0.5])
    monkeypatch.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: datetime.datetime(2026, 1, 9)))
    return form


def intake(log):
    """Starts a session from the form; returns the error it ended with."""
    try:
        Orvanta.Orvanta_Strategy("c", "t", "EUR", 1, 100, 10, 50, 0, "to@x", "v", False)
    except (Exception, KeyboardInterrupt) as e:
        return e
    return None


def decodes(data):
    try:
        data.decode(locale.getpreferredencoding(False))
    except UnicodeDecodeError:
        return False
    return True


SUBMISSION = b'{"orvanta_sector": "2", "orvanta_progression": "1,2"}'


@pytest.mark.parametrize("problem, error, left", [
    ("missing", FileNotFoundError, None),
    ("a folder", IsADirectoryError, "folder"),
    ("undecodable", UnicodeDecodeError, b'{"orvanta_sector": "\xff\xfe"}'),
    ("invalid", json.JSONDecodeError, b'{"orvanta_sector": '),
    ("a line break only", json.JSONDecodeError, b"\n"),
    ("read-only", PermissionError, SUBMISSION),
    ("failing write", OSError, b""),
    ("no folder", FileExistsError, None),
])
def test_the_intake_stops_before_play_on_a_file_problem(appdata, log, monkeypatch, problem, error, left):
    if problem == "a folder":
        appdata.mkdir()
    elif problem == "no folder":  # APPDATA's folder is a file
        appdata.parent.rmdir()
        appdata.parent.write_text("")
    elif problem != "missing":
        appdata.write_bytes(left if problem not in ("read-only", "failing write") else SUBMISSION)
    if problem in ("read-only", "failing write"):
        real_open = open

        def guarded_open(path, mode="r", *args, **kwargs):
            if "w" in mode and problem == "read-only":
                raise PermissionError(errno.EACCES, "Permission denied", path)
            file = real_open(path, mode, *args, **kwargs)
            if "w" in mode:
                file.close()
                raise OSError(errno.ENOSPC, "No space left on device", path)
            return file
        monkeypatch.setattr(Orvanta, "open", guarded_open, raising=False)
    if problem == "undecodable" and decodes(left):
        pytest.skip("the default encoding decodes every byte")
    assert isinstance(intake(log), error)
    assert log == []  # not even the light check: nothing was played
    if left is None or left == "folder":
        assert not appdata.is_file()
    else:
        assert appdata.read_bytes() == left


@pytest.mark.parametrize("kind", [OSError, KeyboardInterrupt], ids=lambda k: k.__name__)
def test_every_file_operation_of_the_intake_failing_stops_it_before_play(appdata, log, monkeypatch, kind):
    clean = Fault()
    monkeypatch.setattr(Orvanta, "os", Proxy(os, clean, "os"))
    monkeypatch.setattr(Orvanta, "open", Proxy(types.SimpleNamespace(open=open), clean, "builtins").open,
                        raising=False)
    monkeypatch.setattr(Orvanta, "json", Proxy(json, clean, "json"))
    appdata.write_bytes(SUBMISSION)
    assert intake(log) is None and appdata.read_bytes() == b""
    assert len(clean.calls) > 8
    for k in range(1, len(clean.calls) + 1):
        fault = Fault(k, kind)
        for name, real in (("os", os), ("json", json)):
            monkeypatch.setattr(Orvanta, name, Proxy(real, fault, name))
        monkeypatch.setattr(Orvanta, "open", Proxy(types.SimpleNamespace(open=open), fault, "builtins").open,
                            raising=False)
        appdata.write_bytes(SUBMISSION)
        log.clear()
        error = intake(log)
        where = clean.calls[k - 1]
        assert type(error) is kind, where
        assert log == [], where
        # Read and emptied, or not touched at all: never half written.
        assert appdata.read_bytes() in (SUBMISSION, b""), where


# --- The installer's rewrites ----------------------------------------------------------

PAGE = "<p>\n<option T>\nB\nC\nD\n<div M>\n</div>\nE\n".replace("\n", "\r\n").encode()


def run_operation(inst, name, path):
    args = ("\nF\n", "T") if name in INSERTIONS else (["M"],)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            getattr(inst, name)(str(path), *args)
        except (Exception, KeyboardInterrupt) as e:
            return out.getvalue(), e
    return out.getvalue(), None


@pytest.mark.parametrize("kind", [OSError, KeyboardInterrupt], ids=lambda k: k.__name__)
@pytest.mark.parametrize("name", [*INSERTIONS, *REMOVALS])
def test_a_failing_rewrite_leaves_the_host_file_as_it_was(inst, tmp_path, monkeypatch, name, kind):
    path = tmp_path / "index.html"
    path.write_bytes(PAGE)
    expected_path = tmp_path / "expected" / "index.html"
    expected_path.parent.mkdir()
    expected_path.write_bytes(PAGE)
    args = ("\nF\n", "T") if name in INSERTIONS else (["M"],)
    with contextlib.redirect_stdout(io.StringIO()):
        model(name)(str(expected_path), *args)
    changed = expected_path.read_bytes()
    assert changed != PAGE

    def run(ks):
        fault = Fault(ks, kind)
        monkeypatch.setattr(inst, "os", Proxy(os, fault, "os"))
        monkeypatch.setattr(inst, "open", Proxy(types.SimpleNamespace(open=open), fault, "builtins").open,
                            raising=False)
        for leftover in set(os.listdir(tmp_path)) - {"expected", "index.html"}:
            os.remove(tmp_path / leftover)  # from a run whose removal of it failed
        path.write_bytes(PAGE)
        out, error = run_operation(inst, name, path)
        where = f"{name}, failing calls {sorted(ks)} of {fault.calls}"
        failed = error is not None or out != ""
        hit = [fault.calls[k - 1] for k in sorted(ks) if k <= len(fault.calls)]
        if kind is KeyboardInterrupt and hit:
            assert type(error) is KeyboardInterrupt, where  # never swallowed
        elif name in INSERTIONS:
            assert error is None, where  # reported as a printed line
        # A failure leaves the old file; a rewrite that got round the fault the new one.
        assert path.read_bytes() == (PAGE if failed else changed), where
        # No new file left over, unless removing it was what failed.
        left = sorted(os.listdir(tmp_path))
        assert left == ["expected", "index.html"] or "os.remove" in hit, where
        return fault.calls, failed

    calls, failed = run(())
    assert not failed and len(calls) > 10
    for k in range(1, len(calls) + 1):
        after, failed = run({k})
        if not failed:
            # Got round it, on another path: each call of that path fails in turn too.
            for k2 in range(k + 1, len(after) + 1):
                run({k, k2})


# --- The installer's run at import -----------------------------------------------------

HOSTPAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simhost", "hostpage")
IMPORT_RUN = """
import builtins, os, sys, types
sys.path.insert(0, sys.argv[1])
from faults import Fault, Proxy
fault = Fault(int(sys.argv[3]) or None, {"OSError": OSError, "KeyboardInterrupt": KeyboardInterrupt}[sys.argv[4]])
sys._MEIPASS = sys.argv[2]
real_open, real_os = builtins.open, os
# What the run reaches by name: the built-in open, and os as its import binds it.
builtins.open = Proxy(types.SimpleNamespace(open=real_open), fault, "builtins").open
sys.modules["os"] = Proxy(os, fault, "os")
try:
    import Add_strategy_Orvanta
    outcome = "imported"
except BaseException as e:
    outcome = type(e).__name__
finally:
    builtins.open, sys.modules["os"] = real_open, real_os
print("|".join(fault.calls))
print(outcome)
"""


def import_run(host, k, kind):
    out = subprocess.run([sys.executable, "-c", IMPORT_RUN, os.path.dirname(os.path.abspath(__file__)), str(host),
                          str(k), kind], capture_output=True, text=True, timeout=60)
    *printed, calls, outcome = out.stdout.splitlines()
    return calls.split("|"), outcome, printed, out.stderr


def whole_states(folder, name, steps):
    """Every content the file may hold after the run: the insertions made or not, each whole."""
    states = set()
    for mask in range(1 << len(steps)):
        path = folder / f"{mask}-{name}"
        shutil.copy(os.path.join(HOSTPAGE, name), path)
        with contextlib.redirect_stdout(io.StringIO()):
            for i, (operation, code, anchor) in enumerate(steps):
                if mask >> i & 1:
                    model(operation)(str(path), code, anchor)
        states.add(path.read_bytes())
    return states


@pytest.mark.parametrize("kind", ["OSError", "KeyboardInterrupt"])
def test_every_file_operation_of_the_run_at_import_failing(tmp_path, inst, kind):
    steps = {
        "index.html": [("add_code_after_line", inst.code1, '<option value="Pellinor">Pellinor</option> '),
                       ("add_code_after_two_lines", inst.code2, " " * 40 + '<input type="number" '
                        'id="brondel_center_input" name="brondel_center" placeholder="Your lucky number" '
                        'min="1" max="36">')],
        "scripts.js": [("add_code_after_line", inst.code3, "toggleMossgardOptions();"),
                       ("add_code_after_three_lines", inst.code4, 'brondelInput.value = "";')],
    }
    models = tmp_path / "models"
    models.mkdir()
    allowed = {name: whole_states(models, name, s) for name, s in steps.items()}
    host = tmp_path / "host"

    def fresh():
        shutil.rmtree(host, ignore_errors=True)
        host.mkdir()
        for name in steps:
            shutil.copy(os.path.join(HOSTPAGE, name), host / name)

    fresh()
    calls, outcome, printed, err = import_run(host, 0, kind)
    assert outcome == "imported" and printed == [] and len(calls) > 40, err
    # Finding the base folder and the two paths comes before any file is
    # touched: an error there fails the import, as an error outside the
    # operations does.
    paths_found = calls.index("builtins.open")
    for k in range(1, len(calls) + 1):
        fresh()
        _, outcome, printed, err = import_run(host, k, kind)
        where = f"call {k}: {calls[k - 1]}"
        if kind == "KeyboardInterrupt" or k <= paths_found:
            assert outcome == kind, where
        else:
            # No file problem fails the import; each is one printed line.
            assert outcome == "imported" and len(printed) <= 1 and err == "", (where, printed, err)
        for name in steps:
            assert (host / name).read_bytes() in allowed[name], where  # every insertion whole or not at all
        assert sorted(os.listdir(host)) == sorted(steps), where
