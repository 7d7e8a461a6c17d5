"""What the host sees of Orvanta: its namespace, initialisation rules and argument checking."""
import datetime
import decimal
import json
import os
import random
import ast
import inspect
import subprocess
import sys
import textwrap
import time

import pytest

NAMESPACE = [
    "Rotamo", "time", "random", "os", "json", "datetime", "ast", "Live_Graph",
    "read_data_from_file", "process_orvanta_data", "Orvanta_Strategy",
    "Orvanta_Simulator", "Orvanta_Percentage", "Orvanta_Optimal_Base_Unit",
]

PROCESS_DOC = (
    "\n"
    "    Read params for Orvanta when number==0:\n"
    "      - orvanta_sectors      : list or csv string of ints in 1..6 (e.g. [1,2,4] or \"1,2,4\")\n"
    "      - orvanta_progression  : list or string, e.g. [1,1,2] or \"1,1,2\"\n"
    "      - wait                   : int >= 0\n"
    "    Returns: (sectors:list[int], progression:list[float], wait_hits:int)\n"
    "    "
)


def run_python(code):
    """Runs code in a fresh interpreter where fake host modules can be imported."""
    prelude = textwrap.dedent("""\
        import sys, types
        def fake_hosts():
            sys.modules["Rotamo"] = types.ModuleType("Rotamo")
            sys.modules["Live_Graph"] = types.ModuleType("Live_Graph")
    """)
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_namespace_holds_exactly_the_fourteen_names_in_binding_order(orv):
    # The order as imported, in an interpreter of its own: a test here that
    # takes a name away and gives it back moves it to the end.
    fresh = run_python("""
        fake_hosts()
        import Orvanta
        print(*[n for n in vars(Orvanta) if not n.startswith("__")])
    """)
    assert fresh.split() == NAMESPACE
    assert sorted(n for n in vars(orv) if not n.startswith("__")) == sorted(NAMESPACE)
    assert orv.Rotamo is sys.modules["Rotamo"] and orv.Live_Graph is sys.modules["Live_Graph"]
    assert (orv.time, orv.random, orv.os, orv.json, orv.ast) == (time, random, os, json, ast)
    assert orv.datetime is datetime.datetime
    assert orv.__doc__ is None


def test_callables_carry_only_the_parser_docstring(orv):
    assert orv.process_orvanta_data.__doc__ == PROCESS_DOC
    for name in NAMESPACE[8:]:
        fn = getattr(orv, name)
        assert fn.__name__ == name and fn.__module__ == "Orvanta"
        if name != "process_orvanta_data":
            assert fn.__doc__ is None


POSITIONAL_ONLY = inspect.Parameter.POSITIONAL_ONLY
EITHER = inspect.Parameter.POSITIONAL_OR_KEYWORD


@pytest.mark.parametrize(
    "name, params, kind",
    [
        ("read_data_from_file", ["file_path"], POSITIONAL_ONLY),
        ("process_orvanta_data", ["data"], POSITIONAL_ONLY),
        ("Orvanta_Strategy", ["casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                              "number", "to_addr", "version", "liveStats"], EITHER),
        ("Orvanta_Simulator", ["base_unit", "initial_balance", "goal", "max_loss"], EITHER),
        ("Orvanta_Percentage", ["base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"],
         EITHER),
        ("Orvanta_Optimal_Base_Unit", ["casino", "table", "currency", "initial_balance", "goal", "max_loss",
                                       "username"], EITHER),
    ],
)
def test_callables_show_their_parameter_lists(orv, name, params, kind):
    signature = inspect.signature(getattr(orv, name))
    assert list(signature.parameters) == params
    assert {p.kind for p in signature.parameters.values()} == {kind}
    defaults = {p.name: p.default for p in signature.parameters.values() if p.default is not p.empty}
    assert defaults == ({"already_checked": False} if name == "Orvanta_Percentage" else {})


def test_imports_run_in_order_and_a_second_import_is_the_same_object():
    out = run_python("""
        import builtins
        seen, depth = [], [0]
        real_import = builtins.__import__
        def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
            if depth[0] == 1:
                # what Orvanta imports itself, not what those import
                seen.append((name, fromlist, level))
            depth[0] += 1
            try:
                return real_import(name, globals, locals, fromlist, level)
            finally:
                depth[0] -= 1
        fake_hosts()
        builtins.__import__ = recording_import
        import Orvanta
        builtins.__import__ = real_import
        import Orvanta as again
        print(seen)
        print(again is sys.modules["Orvanta"])
    """)
    assert out.splitlines() == [
        "[('Rotamo', None, 0), ('time', None, 0), ('random', None, 0), ('os', None, 0), ('json', None, 0), "
        "('datetime', ('datetime',), 0), ('ast', None, 0), ('Live_Graph', None, 0)]",
        "True",
    ]


def test_the_names_are_bound_to_what_the_import_hook_returns():
    # A host may hand its modules out through builtins.__import__ alone.
    out = run_python("""
        import builtins
        real_import = builtins.__import__
        given = {name: types.ModuleType(name) for name in ("Rotamo", "Live_Graph")}
        def host_import(name, *args):
            return given[name] if name in given else real_import(name, *args)
        builtins.__import__ = host_import
        import Orvanta
        builtins.__import__ = real_import
        print(Orvanta.Rotamo is given["Rotamo"], Orvanta.Live_Graph is given["Live_Graph"])
    """)
    assert out.split() == ["True", "True"]


@pytest.mark.parametrize("missing", ["Rotamo", "Live_Graph"])
def test_failed_initialisation_leaves_nothing_and_a_later_import_starts_over(missing):
    out = run_python(f"""
        fake_hosts()
        del sys.modules[{missing!r}]
        sys.modules[{missing!r}] = None   # import of it fails
        try:
            import Orvanta
        except ImportError as e:
            print(type(e).__name__, "Orvanta" in sys.modules)
        fake_hosts()
        import Orvanta
        print(sorted(n for n in vars(Orvanta) if not n.startswith("__")) == sorted({NAMESPACE!r}))
    """)
    assert out.split() == ["ModuleNotFoundError", "False", "True"]


def test_second_initialisation_in_one_process_is_refused_and_binds_nothing():
    out = run_python("""
        fake_hosts()
        import Orvanta
        first = Orvanta
        del sys.modules["Orvanta"]
        try:
            import Orvanta
        except ImportError as e:
            print("refused:", e)
        print("Orvanta" in sys.modules, callable(first.Orvanta_Simulator))
    """)
    lines = out.splitlines()
    assert lines[0].startswith("refused: ")
    assert lines[1] == "False True"


def test_loading_into_a_second_interpreter_is_refused():
    out = run_python("""
        import _xxsubinterpreters as interpreters
        fake_hosts()
        import Orvanta
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import sys, types\\n"
                "sys.modules['Rotamo'] = types.ModuleType('Rotamo')\\n"
                "sys.modules['Live_Graph'] = types.ModuleType('Live_Graph')\\n"
                "import Orvanta\\n")
        except interpreters.RunFailedError as e:
            print("refused:", e)
    """)
    assert out.startswith("refused: ") and "ImportError" in out


ARGUMENT_ERRORS = [
    ("Orvanta_Strategy", tuple(range(10)), {}, "Orvanta_Strategy() takes exactly 11 positional arguments (10 given)"),
    ("Orvanta_Strategy", tuple(range(12)), {}, "Orvanta_Strategy() takes exactly 11 positional arguments (12 given)"),
    ("Orvanta_Strategy", tuple(range(11)), {"x": 1}, "Orvanta_Strategy() got an unexpected keyword argument 'x'"),
    ("Orvanta_Strategy", (1,), {"casino": 1}, "Orvanta_Strategy() got multiple values for argument 'casino'"),
    ("Orvanta_Simulator", (1, 2, 3), {}, "Orvanta_Simulator() takes exactly 4 positional arguments (3 given)"),
    ("Orvanta_Simulator", (1, 2), {"max_loss": 1}, "Orvanta_Simulator() takes exactly 4 positional arguments (2 given)"),
    ("Orvanta_Percentage", (1, 2, 3, 4), {}, "Orvanta_Percentage() takes at least 5 positional arguments (4 given)"),
    ("Orvanta_Percentage", tuple(range(7)), {}, "Orvanta_Percentage() takes at most 6 positional arguments (7 given)"),
    ("Orvanta_Percentage", (1, 2, 3, 4, 5), {"username": 1},
     "Orvanta_Percentage() got multiple values for argument 'username'"),
    ("Orvanta_Optimal_Base_Unit", tuple(range(6)), {},
     "Orvanta_Optimal_Base_Unit() takes exactly 7 positional arguments (6 given)"),
    ("read_data_from_file", (1, 2), {}, "Orvanta.read_data_from_file() takes exactly one argument (2 given)"),
    ("read_data_from_file", (), {"file_path": "x"}, "Orvanta.read_data_from_file() takes no keyword arguments"),
    ("process_orvanta_data", (), {}, "Orvanta.process_orvanta_data() takes exactly one argument (0 given)"),
]


@pytest.mark.parametrize("name, args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_misuse_gives_the_interpreters_type_error(orv, host, log, name, args, kwargs, message):
    with pytest.raises(TypeError) as exc:
        getattr(orv, name)(*args, **kwargs)
    assert str(exc.value) == message
    assert log == []  # refused before anything else happens



@pytest.mark.parametrize(
    "call, expected",
    [
        # print: the progress line
        ("Orvanta.Orvanta_Percentage(5, 100, 10, 3, 'u')", 0.0),
        # round: amounts of another number type
        ("Orvanta.Orvanta_Simulator(Decimal('0.1'), Decimal(100), Decimal(0), Decimal(100))", "yes"),
    ],
)
def test_built_ins_are_the_interpreters_whatever_the_callers_are(orv, capsys, call, expected):
    # A caller running with its own restricted built-ins does not change
    # which print or round the module's code uses.
    scope = {"__builtins__": {}, "Orvanta": orv, "Decimal": decimal.Decimal}
    assert eval(call, scope) == expected
    assert capsys.readouterr().out == ("Please wait while calculating the probability ...\n"
                                       if "Percentage" in call else "")
