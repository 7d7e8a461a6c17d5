"""Form data intake: reading the saved form and parsing it into the settings triple."""
import json
import locale
import math
import os
import struct
import subprocess
import sys
import textwrap
import types

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import model_settings


def same(a, b):
    """Equal in type and value all the way down; floats bit for bit (NaN too)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b and repr(a) == repr(b)


def outcome(parse, data):
    try:
        return "result", parse(data)
    except Exception as e:
        return "error", type(e)


# --- process_orvanta_data --------------------------------------------------

def triple(sectors=None, progression=None, wait=0):
    return (sectors or [1], progression or [1.0], wait)


@pytest.mark.parametrize("data, expected", [
    ({}, triple()),
    ({"orvanta_sector": "1,3,6"}, triple([1, 3, 6])),
    ({"orvanta_sector": "3;1;3"}, triple([3, 1])),
    ({"orvanta_sector": "7,0"}, triple([1])),
    ({"orvanta_sector": "2.9"}, triple([2])),
    ({"orvanta_sector": "1 3"}, triple([1])),
    ({"orvanta_sector": "06"}, triple([6])),
    ({"orvanta_sector": "{1,2}"}, triple([1])),
    ({"orvanta_sector": True}, triple([1])),
    ({"orvanta_sector": 5}, triple([5])),
    ({"orvanta_sector": "[4, 2]"}, triple([4, 2])),
    ({"orvanta_sector": "3,"}, triple([3])),
    ({"orvanta_sector": "6,5,4,3,2,1,1,6"}, triple([6, 5, 4, 3, 2, 1])),
    # int() decides what counts: True is 1, "1_0" is 10, 2.0 is 2.
    ({"orvanta_sector": [True, 1, "1", 2.0, " 2 "]}, triple([1, 2])),
    ({"orvanta_sector": ["1_0", float("nan"), float("inf"), None, [2]]}, triple([1])),
    ({"orvanta_sectors": [], "orvanta_sector": "4"}, triple([1])),
    ({"orvanta_sectors": None, "orvanta_sector": "4"}, triple([1])),
    ({"orvanta_sectors": "", "orvanta_sector": "4"}, triple([1])),
    ({"orvanta_sectors": " 5 ; 2 ;x"}, triple([5, 2])),
    ({"orvanta_sectors": [" 5 ", " 2 ", "x"]}, triple([5, 2])),
    ({"orvanta_progression": "2,4,6"}, triple(progression=[2.0, 4.0, 6.0])),
    ({"orvanta_progression": "1;1;2"}, triple(progression=[1.0, 1.0, 2.0])),
    ({"orvanta_progression": ""}, triple(progression=[1.0])),
    ({"orvanta_progression": "[]"}, triple(progression=[1.0])),
    ({"orvanta_progression": "1,"}, triple(progression=[1.0])),
    ({"orvanta_progression": 3}, triple(progression=[3.0])),
    ({"orvanta_progression": "-1,0"}, triple(progression=[-1.0, 0.0])),
    ({"orvanta_progression": "-0.0"}, triple(progression=[-0.0])),
    ({"orvanta_progression": [1, "2.5", True, " 1e3 "]}, triple(progression=[1.0, 2.5, 1.0, 1000.0])),
    # The fallback splits the printed form of the member itself.
    ({"orvanta_progression": "1 ; 2"}, triple(progression=[1.0, 2.0])),
    ({"orvanta_progression": "nan"}, triple(progression=[math.nan])),
    ({"wait": "3"}, triple(wait=3)),
    ({"wait": " -4 "}, triple(wait=0)),
    ({"wait": -2}, triple(wait=0)),
    ({"wait": "x"}, triple(wait=0)),
    ({"wait": 2.7}, triple(wait=2)),
    ({"wait": -0.5}, triple(wait=0)),
    ({"wait": None}, triple(wait=0)),
    ({"wait": True}, triple(wait=1)),
    ({"wait": 10**30}, triple(wait=10**30)),
    ({"wait": float("inf")}, triple(wait=0)),
])
def test_form_members_give_the_settings_triple(orv, data, expected):
    result = orv.process_orvanta_data(data)
    assert same(result, expected), result


@pytest.mark.parametrize("progression, bad_piece", [
    ("1, x", " x"),
    ("1 2 4", "1 2 4"),
    ([1, "x"], "[1"),
    ("{1: 2}", "{1: 2}"),
])
def test_progression_that_is_no_number_fails_with_the_conversion_error(orv, progression, bad_piece):
    with pytest.raises(ValueError) as failure:
        orv.process_orvanta_data({"orvanta_progression": progression})
    with pytest.raises(ValueError) as expected:
        float(bad_piece)
    assert str(failure.value) == str(expected.value)


@pytest.mark.parametrize("data", [[1, 2], "orvanta_sector", 5, None, ("a", 1)])
def test_form_data_without_get_fails(orv, data):
    with pytest.raises(AttributeError, match="has no attribute 'get'"):
        orv.process_orvanta_data(data)


class Recorder(dict):
    """A mapping whose lookups are logged and may be made to fail."""

    def __init__(self, *args, fail=(), **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = []
        self.fail = dict(fail)

    def get(self, key, default=None):
        self.calls.append((key, default))
        if key in self.fail:
            raise self.fail[key]
        return super().get(key, default)


def test_every_member_is_looked_up_once_in_order_with_its_default(orv):
    data = Recorder(orvanta_sector="2")
    orv.process_orvanta_data(data)
    assert data.calls == [
        ("orvanta_sector", [1]),
        ("orvanta_sectors", "2"),
        ("orvanta_progression", [1]),
        ("wait", 0),
    ]


@pytest.mark.parametrize("key", ["orvanta_sector", "orvanta_sectors", "orvanta_progression"])
def test_a_failing_member_lookup_is_not_caught(orv, key):
    with pytest.raises(LookupError):
        orv.process_orvanta_data(Recorder(fail={key: LookupError(key)}))


def test_a_failing_wait_lookup_gives_no_wait(orv):
    data = Recorder(orvanta_sector="4", fail={"wait": LookupError("wait")})
    assert orv.process_orvanta_data(data) == ([4], [1.0], 0)


class Interrupting:
    def __int__(self):
        raise KeyboardInterrupt

    __float__ = __int__


@pytest.mark.parametrize("data", [
    {"orvanta_sector": [Interrupting()]},
    {"orvanta_progression": [Interrupting()]},
    {"wait": Interrupting()},
])
def test_an_interruption_is_never_swallowed(orv, data):
    with pytest.raises(KeyboardInterrupt):
        orv.process_orvanta_data(data)


def test_sectors_and_progression_are_fresh_lists(orv):
    data = {"orvanta_sectors": [2, 3], "orvanta_progression": [1.0, 2.0]}
    sectors, progression, _ = orv.process_orvanta_data(data)
    assert sectors is not data["orvanta_sectors"] and progression is not data["orvanta_progression"]
    first, second = orv.process_orvanta_data({}), orv.process_orvanta_data({})
    assert first[0] is not second[0] and first[1] is not second[1]


def test_literal_eval_is_looked_up_by_name_at_use(orv, monkeypatch):
    monkeypatch.setattr(orv, "ast", types.SimpleNamespace(literal_eval=lambda text: [4, 5]))
    assert orv.process_orvanta_data({"orvanta_sector": "1", "orvanta_progression": "2"}) == ([4, 5], [4.0, 5.0], 0)
    # Without the name both parts fall back to splitting the text.
    monkeypatch.delattr(orv, "ast")
    assert orv.process_orvanta_data({"orvanta_sector": "1,3", "orvanta_progression": "2;4"}) == ([1, 3], [2.0, 4.0], 0)


# Arbitrary form data: the parser must agree with the plain-Python rules.
SAMPLE_TEXTS = [
    "1,3,6", "[1,2]", "3;1", " 2 ", "06", "{1,2}", "1e3", "nan", "-0", "-0.0", "", " ", ",", ";;",
    "3,", "(1,2)", "[1, 'x']", "True", "None", "inf", "-inf", "1_0", "0x1f", "1j", "2.9", "7,0",
    "1 3", "[[2]]", "{1: 2}", "'5'", "1;x", "x", "[]", "()", "1e999", " -3 ", "+4", "1,,2",
]
texts = st.one_of(
    st.sampled_from(SAMPLE_TEXTS),
    st.text(alphabet="0123456789,;.-+ _[](){}'\"xeEjnaiNTrueFalsNo:\t", max_size=12),
)


class Text(str):
    pass


class Items(list):
    pass


scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-8, 8), st.integers(), st.floats(), texts,
    st.builds(Text, texts),
)
values = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.lists(inner, max_size=4).map(tuple),
        st.lists(inner, max_size=4).map(Items),
        st.dictionaries(texts, inner, max_size=3),
    ),
    max_leaves=8,
)
form_data = st.one_of(
    st.fixed_dictionaries({}, optional={
        "orvanta_sector": values,
        "orvanta_sectors": values,
        "orvanta_progression": values,
        "wait": values,
        "martingale_base": values,
    }),
    values,
)


# The module fixture is the same object for every example.
@settings(max_examples=600, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(form_data)
def test_parser_agrees_with_the_plain_python_rules(orv, data):
    before = repr(data)
    kind, got = outcome(orv.process_orvanta_data, data)
    model_kind, expected = outcome(model_settings.process_orvanta_data, data)
    assert kind == model_kind, (got, expected)
    assert (got is expected) if kind == "error" else same(got, expected), (got, expected)
    assert repr(data) == before


# --- read_data_from_file ----------------------------------------------------

@pytest.fixture
def form_file(tmp_path):
    path = tmp_path / "form_data.txt"

    def write(content):
        if isinstance(content, str):
            content = content.encode(locale.getpreferredencoding(False))
        path.write_bytes(content)
        return str(path)

    return write


@pytest.mark.parametrize("content, expected", [
    (b"", None),
    (b"null", None),
    (b'{"orvanta_sector": "1,3,6", "wait": 2, "x": [1.5, null]}\n',
     {"orvanta_sector": "1,3,6", "wait": 2, "x": [1.5, None]}),
    (b"[1, 2]", [1, 2]),
    ('{"player": "Zo\u00eb"}', {"player": "Zo\u00eb"}),
])
def test_reading_gives_the_parsed_document(orv, form_file, content, expected):
    assert orv.read_data_from_file(form_file(content)) == expected


@pytest.mark.parametrize("content", [b"\n", b"{", b'{"a": 1} {"b": 2}', b"orvanta"])
def test_invalid_json_fails_and_the_file_is_closed(orv, form_file, monkeypatch, content):
    opened = []

    def recording_open(*args, **kwargs):
        f = open(*args, **kwargs)
        opened.append((args, kwargs, f))
        return f

    monkeypatch.setattr(orv, "open", recording_open, raising=False)
    path = form_file(content)
    with pytest.raises(json.JSONDecodeError):
        orv.read_data_from_file(path)
    [(args, kwargs, f)] = opened
    assert (args, kwargs) == ((path, "r"), {})
    assert f.closed


def test_the_file_is_closed_after_a_good_read(orv, form_file, monkeypatch):
    seen = []
    monkeypatch.setattr(orv, "json", types.SimpleNamespace(load=lambda f: seen.append(f) or "parsed"))
    assert orv.read_data_from_file(form_file(b"{}")) == "parsed"
    [f] = seen
    assert f.closed and f.mode == "r"


def test_a_missing_file_fails_and_is_not_created(orv, tmp_path):
    path = tmp_path / "form_data.txt"
    with pytest.raises(FileNotFoundError):
        orv.read_data_from_file(str(path))
    assert not path.exists()


def test_size_comes_from_os_stat_looked_up_by_name(orv, form_file, monkeypatch):
    path = form_file(b'{"wait": 1}')
    fake_os = types.SimpleNamespace(stat=lambda p: types.SimpleNamespace(st_size=0))
    monkeypatch.setattr(orv, "os", fake_os)
    assert orv.read_data_from_file(path) is None


def test_the_platform_default_encoding_is_used(tmp_path):
    # Under an ASCII locale a UTF-8 document must fail exactly as open() does.
    path = tmp_path / "form_data.txt"
    path.write_bytes('{"player": "Zo\u00eb"}'.encode("utf-8"))
    script = textwrap.dedent(f"""
        import json, locale, sys, types
        sys.modules["Rotamo"] = types.ModuleType("Rotamo")
        sys.modules["Live_Graph"] = types.ModuleType("Live_Graph")
        import Orvanta
        def outcome(f):
            try:
                return repr(f())
            except Exception as e:
                return type(e).__name__
        print(locale.getpreferredencoding(False))
        print(outcome(lambda: Orvanta.read_data_from_file({str(path)!r})))
        print(outcome(lambda: json.load(open({str(path)!r}))))
    """)
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONCOERCECLOCALE="0", PYTHONUTF8="0")
    env.pop("PYTHONIOENCODING", None)
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    encoding, ours, interpreters = run.stdout.split()
    assert encoding == "ANSI_X3.4-1968"
    assert ours == interpreters == "UnicodeDecodeError"


# --- argument rules ---------------------------------------------------------

@pytest.mark.parametrize("name", ["read_data_from_file", "process_orvanta_data"])
def test_the_argument_is_taken_by_position_only(orv, name, form_file):
    with pytest.raises(TypeError, match=rf"^Orvanta\.{name}\(\) takes no keyword arguments$"):
        getattr(orv, name)(file_path=form_file(b"{}"))
