"""Every entry point of both modules, on success and on each way it can fail,
leaves nothing behind: no allocated block per call, no reference taken from
its arguments.

One leaked object per call shows as at least one allocated block per call
in every round of a few hundred calls.
"""
import gc
import json
import subprocess
import sys
import textwrap
import types

import pytest

import Orvanta

counts_blocks = sys.getallocatedblocks() > 0
pytestmark = pytest.mark.skipif(not counts_blocks, reason="this allocator counts no blocks (PYTHONMALLOC=malloc)")


LEAK = 0.5  # blocks per call: one leaked object per call is at least 1


class Sink:
    """A standard output that keeps nothing."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def blocks_per_call(call, n):
    """Allocated blocks left per call of `call`: the lowest of up to eight
    rounds after a warm-up as long as a round. The interpreter's free lists
    and caches fill over the first thousand calls or so and count as
    allocated blocks; a leak shows in every round, however many."""
    for _ in range(n):
        call()
    lowest = float("inf")
    for _ in range(8):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(n):
            call()
        gc.collect()
        lowest = min(lowest, (sys.getallocatedblocks() - before) / n)
        if lowest < LEAK:
            break
    return lowest


def expect(fn, args, kwargs, error):
    """fn(*args, **kwargs) as one call that must end as `error` says."""
    def call():
        if error is None:
            fn(*args, **kwargs)
            return
        try:
            fn(*args, **kwargs)
        except error:
            return
        raise AssertionError(f"{fn.__name__} did not raise {error.__name__}")
    return call


def check(fn, args, error, kwargs=None, n=300, prepare=None):
    kwargs = kwargs or {}
    gc.collect()
    # Fresh objects, so that nothing but the call itself can hold them.
    refs = [sys.getrefcount(a) for a in args] + [sys.getrefcount(v) for v in kwargs.values()]
    call = expect(fn, args, kwargs, error)
    if prepare:
        inner = call

        def call():
            prepare()
            inner()
    assert blocks_per_call(call, n) < LEAK
    if prepare:
        prepare()  # lets go of what the last call left for inspection
    gc.collect()
    assert [sys.getrefcount(a) for a in args] + [sys.getrefcount(v) for v in kwargs.values()] == refs


def raising(kind, *details):
    """A callable raising a new `kind` at every call: one raised again would
    keep every earlier traceback alive."""
    def fn(*args, **kwargs):
        raise kind(*details)
    return fn


class Unconvertible:
    def __int__(self):
        raise ValueError("no int")

    def __float__(self):
        raise ValueError("no float")

    def __index__(self):
        raise ValueError("no index")


# --- The settings intake ---------------------------------------------------------

@pytest.fixture
def form(tmp_path):
    def write(content):
        path = tmp_path / "form_data.txt"
        path.write_text(content)
        return str(path)
    return write


@pytest.mark.parametrize("content, error", [
    ('{"orvanta_sector": "1,3", "wait": 2}', None),
    ("", None),                      # empty: no data yet
    ("{not json", json.JSONDecodeError),
    (None, FileNotFoundError),
])
def test_reading_the_form(form, tmp_path, content, error):
    path = form(content) if content is not None else str(tmp_path / "missing.txt")
    check(Orvanta.read_data_from_file, [path], error)


def test_reading_with_wrong_arguments(form):
    path = form("{}")
    check(Orvanta.read_data_from_file, [], TypeError, kwargs={"file_path": path})
    check(Orvanta.read_data_from_file, [path, path], TypeError)
    check(Orvanta.read_data_from_file, [[path]], TypeError)  # not a path: os.stat fails


def test_reading_interrupted(form, monkeypatch):
    path = form("{}")
    monkeypatch.setattr(Orvanta, "json", types.SimpleNamespace(load=raising(KeyboardInterrupt)))
    check(Orvanta.read_data_from_file, [path], KeyboardInterrupt)


class InterruptedGet(dict):
    def get(self, key, default=None):
        if key == "wait":
            raise KeyboardInterrupt
        return super().get(key, default)


@pytest.mark.parametrize("data, error", [
    ({"orvanta_sector": "1,3,6", "orvanta_progression": "2,4,6", "wait": "3"}, None),
    ({"orvanta_sectors": [" 5 ", "2", "x", Unconvertible()], "orvanta_progression": [1, 2.5]}, None),
    ({"orvanta_sector": "{1,2}", "wait": Unconvertible()}, None),      # protected blocks swallow
    ({"orvanta_progression": "1 2 4"}, ValueError),                   # the unprotected fallback
    ({"orvanta_progression": [1, Unconvertible()]}, ValueError),
    ([1, 2], AttributeError),                                         # no get
    (InterruptedGet(orvanta_sector="2"), KeyboardInterrupt),          # passes the protected block
])
def test_parsing_the_form(data, error):
    check(Orvanta.process_orvanta_data, [data], error)


def test_parsing_with_wrong_arguments():
    check(Orvanta.process_orvanta_data, [{}, {}], TypeError)
    check(Orvanta.process_orvanta_data, [], TypeError, kwargs={"data": {}})


# --- The live session ------------------------------------------------------------

C, T = "casino", "table"


@pytest.fixture
def table(host, log, monkeypatch):
    host.answers.update(
        is_light=False, can_I_bet=True, bet_time_closed=True, max_bets=[5], result_check=14,
        optimize_bet_placement="Old way", find_best_combination={0.5: 1, 0.1: 2},
        get_base_units=[0.5, 0.1], format_time=lambda s: f"{s}s",
    )
    monkeypatch.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: types.SimpleNamespace(
        strftime=lambda fmt: "05/03/2025")))
    return host


def session_args(number, live=True, casino=C, base_unit=1.0, goal=10.0):
    return [casino, T, "USD", base_unit, 100.0, goal, 50.0, number, "to@x", "v", live]


# Each row: answers changed on the table, the number argument, the error.
SESSIONS = {
    "won at once": ({}, lambda: [[1], [1.0], 0], None),
    "watching first": ({"result_check": iter([0, 14] * 10**6)}, lambda: [[1, 3], [1.0, 2.0], 1], None),
    "optimised plan with doubles": ({"optimize_bet_placement": ([1, 0], [0, 1])}, lambda: [[2], [1.0], 0], None),
    "dummy action error swallowed": ({"get_base_units": raising(RuntimeError, "chips"),
                                      "result_check": iter([0, 14] * 10**6)}, lambda: [[1], [1.0], 1], None),
    "host error": ({"bet_time_closed": raising(RuntimeError, "host down")}, lambda: [[1], [1.0], 0],
                   RuntimeError),
    "host interruption": ({"result_check": raising(KeyboardInterrupt)}, lambda: [[1], [1.0], 0],
                          KeyboardInterrupt),
    "interruption in the dummy action": ({"click_on_black": raising(KeyboardInterrupt)},
                                         lambda: [[1], [1.0], 1], KeyboardInterrupt),
    "plan shorter than its doubles": ({"optimize_bet_placement": ([1, 0.5], [0])}, lambda: [[1], [1.0], 0],
                                      IndexError),
    "unconvertible sector": ({}, lambda: [[1, "x"], [1.0], 0], ValueError),
    "report fails": ({"send_email": raising(OSError, "smtp")}, lambda: [[1], [1.0], 0], OSError),
}


@pytest.mark.parametrize("answers, number, error", SESSIONS.values(), ids=SESSIONS.keys())
def test_sessions(table, log, answers, number, error):
    table.answers.update(answers)
    check(Orvanta.Orvanta_Strategy, session_args(number()), error, n=150, prepare=log.clear)


def test_sessions_with_wrong_arguments(table):
    args = session_args([[1], [1.0], 0])
    check(Orvanta.Orvanta_Strategy, args[:10], TypeError)
    check(Orvanta.Orvanta_Strategy, args, TypeError, kwargs={"goal": 1.0})
    check(Orvanta.Orvanta_Strategy, args, TypeError, kwargs={"bet": 1.0})


def test_session_window_failing(table, log, monkeypatch):
    monkeypatch.setattr(Orvanta, "Live_Graph", types.SimpleNamespace(LiveGraph=raising(RuntimeError, "no display")))
    check(Orvanta.Orvanta_Strategy, session_args([[1], [1.0], 0]), RuntimeError, prepare=log.clear)


@pytest.mark.parametrize("content, error", [
    ('{"orvanta_sector": "2", "orvanta_progression": "1,2"}', None),
    ("[1, 2]", AttributeError),        # not an object: fails after the file was emptied
    ("{broken", json.JSONDecodeError),
])
def test_sessions_from_the_form(table, log, tmp_path, monkeypatch, content, error):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    path = tmp_path / "Dallvik_Roulette" / "form_data.txt"
    path.parent.mkdir()

    def submit():
        log.clear()
        path.write_text(content)
    check(Orvanta.Orvanta_Strategy, session_args(0), error, n=60, prepare=submit)


def test_session_without_appdata(table, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    check(Orvanta.Orvanta_Strategy, session_args(0), TypeError)


# --- The offline model -------------------------------------------------------------

@pytest.mark.parametrize("args, error", [
    ([0.1, 100.0, 10.0, 100.0], None),
    ([1, 100, 10, 100], None),
    ([0.1, 100.0, 0.0, 100.0], None),            # no spin at all
    ([float("nan"), 100.0, 10.0, 100.0], None),
    ([2.0**53, 2.0**60, 1e300, float("inf")], None),
    (["x", 100.0, 10.0, 100.0], TypeError),
    ([0.1, Unconvertible(), 10.0, 100.0], TypeError),
])
def test_simulator(args, error):
    check(Orvanta.Orvanta_Simulator, args, error)


def test_simulator_misuse_and_interruption(monkeypatch):
    args = [0.1, 100.0, 10.0, 100.0]
    check(Orvanta.Orvanta_Simulator, args[:3], TypeError)
    check(Orvanta.Orvanta_Simulator, args, TypeError, kwargs={"goal": 1.0})
    monkeypatch.setattr(Orvanta, "random", types.SimpleNamespace(randint=raising(KeyboardInterrupt)))
    check(Orvanta.Orvanta_Simulator, args, KeyboardInterrupt)


def test_percentage(monkeypatch):
    check(Orvanta.Orvanta_Percentage, [0.1, 100.0, 10.0, 100.0, "user", True], None, n=20)
    check(Orvanta.Orvanta_Percentage, [0.1, 100.0, 0.0, 100.0, "user"], None, n=40,
          prepare=lambda: setattr(sys, "stdout", Sink()))
    check(Orvanta.Orvanta_Percentage, [0.1, 100.0, 10.0, 100.0, "user", True, 1], TypeError)
    check(Orvanta.Orvanta_Percentage, ["x", 100.0, 10.0, 100.0, "user", True], TypeError)
    monkeypatch.setattr(Orvanta, "print", raising(KeyboardInterrupt), raising=False)
    check(Orvanta.Orvanta_Percentage, [0.1, 100.0, 10.0, 100.0, "user"], KeyboardInterrupt)
    monkeypatch.setattr(Orvanta, "Orvanta_Simulator", raising(ValueError, "replaced"))
    check(Orvanta.Orvanta_Percentage, [0.1, 100.0, 10.0, 100.0, "user", True], ValueError)


@pytest.fixture
def quiet(monkeypatch):
    monkeypatch.setattr(Orvanta, "print", lambda *args: None, raising=False)


@pytest.mark.parametrize("units, error", [
    ([0.1, 0.2, 500.0], None),
    ((), ValueError),                 # max() of nothing
    ([0.1, "x"], TypeError),          # not comparable with the limits
    (raising(KeyboardInterrupt), KeyboardInterrupt),
    (raising(RuntimeError, "table gone"), RuntimeError),
])
def test_optimal_base_unit(host, log, quiet, units, error):
    host.answers["get_base_units"] = units
    # A goal of 0 is reached at once: each estimate is quick and 100.0.
    check(Orvanta.Orvanta_Optimal_Base_Unit, [C, T, "USD", 100.0, 0.0, 50.0, "user"], error, n=60,
          prepare=log.clear)


def test_optimal_base_unit_misuse(host, quiet):
    check(Orvanta.Orvanta_Optimal_Base_Unit, [C, T, "USD", 100.0, 0.0, 50.0], TypeError)
    check(Orvanta.Orvanta_Optimal_Base_Unit, [C, T, "USD", 100.0, 0.0, 50.0, "u"], TypeError,
          kwargs={"casino": C})


# --- The installer -----------------------------------------------------------------

PAGE = "A\nT\nB\nC\nD\n"


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "index.html"

    def fresh():
        path.write_text(PAGE)
    fresh()
    return str(path), fresh


@pytest.fixture
def silent(monkeypatch):
    monkeypatch.setattr(sys, "stdout", Sink())


@pytest.mark.parametrize("name", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"])
@pytest.mark.parametrize("anchor", ["T", "absent"])
def test_insertions(inst, page, silent, name, anchor):
    path, fresh = page
    # Each rewrite is flushed to the disk: fewer rounds.
    check(getattr(inst, name), [path, "\nF\n", anchor], None, n=50, prepare=fresh)


def test_insertion_problems(inst, page, tmp_path, silent, monkeypatch):
    path, fresh = page
    op = inst.add_code_after_line
    check(op, [str(tmp_path / "missing.html"), "\nF\n", "T"], None)          # printed
    check(op, [path, ["not text"], "T"], None, n=50, prepare=fresh)                # printed
    check(op, [path, "\nF\n"], TypeError)
    check(op, [path, "\nF\n", "T"], TypeError, kwargs={"target": "T"})
    monkeypatch.setattr(inst, "open", raising(KeyboardInterrupt), raising=False)
    check(op, [path, "\nF\n", "T"], KeyboardInterrupt)


@pytest.mark.parametrize("name", ["delete_blocks_from_html_file", "delete_blocks_from_js_file"])
def test_removals(inst, page, tmp_path, name):
    path, fresh = page
    op = getattr(inst, name)
    check(op, [path, ["T", "C"]], None, n=50, prepare=fresh)
    check(op, [str(tmp_path / "missing.html"), ["T"]], FileNotFoundError)
    check(op, [path, 5], TypeError, n=50, prepare=fresh)                           # markers not iterable
    check(op, [path], TypeError)


# --- Imports -----------------------------------------------------------------------

def test_a_second_import_is_refused_without_leaking(monkeypatch):
    for name in ("Orvanta", "Add_strategy_Orvanta"):
        if name not in sys.modules:
            continue
        module = sys.modules[name]

        def again():
            del sys.modules[name]
            try:
                __import__(name)
            except ImportError:
                pass
            else:
                raise AssertionError(f"{name} was initialised twice")
            finally:
                sys.modules[name] = module
        assert blocks_per_call(again, 200) < LEAK


FAILING_IMPORTS = textwrap.dedent("""
    import gc, sys, types

    class Refused(Exception):
        pass

    class Finder:
        def find_spec(self, name, path=None, target=None):
            if name == sys.argv[1]:
                raise Refused(name)

    sys.meta_path.insert(0, Finder())
    if sys.argv[1] != "Rotamo":
        sys.modules["Rotamo"] = types.ModuleType("Rotamo")
    sys._MEIPASS = 5  # the installer's paths cannot be joined

    def attempt():
        try:
            __import__(sys.argv[2])
        except (Refused, TypeError):
            return
        raise AssertionError("the import succeeded")

    for _ in range(300):
        attempt()
    lowest = float("inf")
    for _ in range(8):  # as blocks_per_call does
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(300):
            attempt()
        gc.collect()
        lowest = min(lowest, (sys.getallocatedblocks() - before) / 300)
        if lowest < 0.5:
            break
    print(lowest)
""")


@pytest.mark.parametrize("failing, module", [
    ("Rotamo", "Orvanta"),         # the first import
    ("Live_Graph", "Orvanta"),     # the last: everything before it was bound
    ("-", "Add_strategy_Orvanta"),
])
def test_a_failing_import_leaks_nothing(failing, module):
    out = subprocess.run([sys.executable, "-c", FAILING_IMPORTS, failing, module], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < LEAK
