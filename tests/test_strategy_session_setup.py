"""Session set-up: settings from the call or the saved form, the light-mode
wait, rounding of the amounts and the statistics window."""
import datetime
import fractions
import types

import pytest

import Orvanta

C, T, CUR, V = "c", "t", "USD", "v"
CT = (C, T)
LABEL = "Orvanta (Multi-Sector)"


@pytest.fixture
def table(host, monkeypatch):
    host.answers.update(
        is_light=False, can_I_bet=True, bet_time_closed=True, max_bets=[50],
        optimize_bet_placement="Old way", find_best_combination={1: 1},
        get_base_units=[1], format_time=lambda s: s,
    )
    monkeypatch.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: datetime.datetime(2025, 3, 5)))
    return host


def play(number, base_unit=1, initial=1000, goal=1000, max_loss=900, live=False):
    Orvanta.Orvanta_Strategy(C, T, CUR, base_unit, initial, goal, max_loss, number, "to@x", V, live)


def conversation(host, log, number):
    """The log of a session on a fixed table that shows which sectors are
    played, which stakes follow losses and how long the engine watches."""
    del log[:]
    host.answers["result_check"] = iter(["x", 14, "x", "x", 14, "x", 32, 11, 21, 10, 7, "x", "x", 26, 14, "x", "x"])
    with pytest.raises(StopIteration):  # the table runs out of spins
        play(number)
    return list(log)


# --- Settings given with the call --------------------------------------------

@pytest.mark.parametrize("number, settings", [
    (5, [[1], [1.0], 0]),
    ([[3, 3, 9], ["2", "x"], "-4"], [[3, 3], [1.0], 0]),
    ([2.7, [1, 2], 1], [[2], [1.0, 2.0], 1]),
    (["4", [1], 0], [[4], [1.0], 0]),
    (["1,2", [1], 0], [[1], [1.0], 0]),
    ([[0, 7], [1], 0], [[1], [1.0], 0]),
    ([[2], "12", 0], [[2], [1.0, 2.0], 0]),
    ([[2], "1,2", 0], [[2], [1.0], 0]),
    ([[2], [1], 2.9], [[2], [1.0], 2]),
    ([[2], [1], "2.5"], [[2], [1.0], 0]),
    (((5, "6", 2.5, True), (), 0), [[5, 6, 2, 1], [1.0], 0]),  # tuples; converted values are kept
    ([[4]], [[4], [1.0], 0]),                                 # missing items fall back
    ({0: [6], 1: [2, 1], 2: 1}, [[6], [2.0, 1.0], 1]),         # anything indexable
    ("123", [[1], [2.0], 3]),                                  # even a text, item by item
    ([[2], [1], -3], [[2], [1.0], 0]),
    ([[2], [1], True], [[2], [1.0], 1]),
])
def test_settings_are_normalised_before_play(table, log, number, settings):
    assert repr(conversation(table, log, number)) == repr(conversation(table, log, settings))


def test_settings_shape_the_play(table, log):
    # The fixed table above tells these settings apart.
    variants = [[[1], [1.0], 0], [[2], [1.0], 0], [[1], [1.0, 2.0], 0], [[1], [1.0], 1], [[1], [1.0], 2],
                [[4, 2], [1.0], 1], [[2, 4], [1.0], 1]]
    logs = [repr(conversation(table, log, v)) for v in variants]
    for i, v in enumerate(variants):
        for j in range(i):
            assert logs[i] != logs[j], (v, variants[j])


@pytest.mark.parametrize("first", [[1, "x"], [object()], ["2", "6", "1.5"]])
def test_unconvertible_sector_fails_before_any_host_call(table, log, first):
    with pytest.raises((ValueError, TypeError)):
        play([first, [1], 0])
    assert log == []


# --- Settings from the saved form ------------------------------------------------

def fake_os(log, appdata="C:\\Users\\u\\AppData\\Roaming"):
    def join(*parts):
        log.append(("os.path.join", parts))
        return "\\".join(parts)

    def getenv(name):
        log.append(("os.getenv", (name,)))
        return appdata

    def makedirs(path, **kwargs):
        log.append(("os.makedirs", (path,), kwargs))

    return types.SimpleNamespace(getenv=getenv, makedirs=makedirs, path=types.SimpleNamespace(join=join))


class FakeFile:
    def __init__(self, log, *args):
        self.log = log
        log.append(("open", args))

    def close(self):
        self.log.append(("close", ()))


@pytest.fixture
def form(table, log, monkeypatch):
    """Form data read through replaceable readers, with a recording os/open."""
    monkeypatch.setattr(Orvanta, "os", fake_os(log))
    monkeypatch.setattr(Orvanta, "open", lambda *a: FakeFile(log, *a), raising=False)

    def install(reads, triple):
        reads = iter(reads)

        def read(path):
            log.append(("read_data_from_file", (path,)))
            return next(reads)

        def process(data):
            log.append(("process_orvanta_data", (data,)))
            return triple
        monkeypatch.setattr(Orvanta, "read_data_from_file", read)
        monkeypatch.setattr(Orvanta, "process_orvanta_data", process)
    return install


@pytest.mark.parametrize("zero", [0, 0.0, False, fractions.Fraction(0)])
def test_zero_takes_settings_from_the_form_waiting_for_a_submission(table, log, form, zero):
    folder = "C:\\Users\\u\\AppData\\Roaming\\Dallvik_Roulette"
    path = folder + "\\form_data.txt"
    form([None, None, None, {"form": 1}], ([3], [1.0], 0))
    table.answers["max_bets"] = [0]  # stop at once: the first bet shows the sector
    play(zero)
    assert log[:11] == [
        ("os.getenv", ("APPDATA",)),
        ("os.path.join", ("C:\\Users\\u\\AppData\\Roaming", "Dallvik_Roulette")),
        ("os.makedirs", (folder,), {"exist_ok": True}),
        ("os.path.join", (folder, "form_data.txt")),
        ("read_data_from_file", (path,)),
        ("open", (path, "w")), ("close", ()),  # emptied once, after the first read
        ("read_data_from_file", (path,)), ("read_data_from_file", (path,)), ("read_data_from_file", (path,)),
        ("process_orvanta_data", ({"form": 1},)),
    ]
    assert log[11:14] == [("is_light", CT), ("adjust_length_section", (C, T, 13)), ("max_bets", CT)]
    assert "sleep" not in [e[0] for e in log[:11]]


def test_form_settings_are_normalised_like_given_ones(table, log, form):
    form([{"form": 1}], (("3", 9), "12", "2"))
    from_form = conversation(table, log, 0)
    start = from_form.index(("is_light", CT))
    assert from_form[start - 1] == ("process_orvanta_data", ({"form": 1},))
    assert repr(from_form[start:]) == repr(conversation(table, log, [[3], [1.0, 2.0], 2]))


@pytest.mark.parametrize("number", [[], None, "", 1, [0, 0, 0]])
def test_other_values_do_not_read_the_form(table, log, form, number):
    form([], ([1], [1.0], 0))
    table.answers["max_bets"] = [0]
    play(number)
    assert log[0] == ("is_light", CT)


@pytest.mark.parametrize("triple, message", [
    (([1], [1.0]), "not enough values to unpack (expected 3, got 2)"),
    (([1], [1.0], 0, 0), "too many values to unpack (expected 3)"),
    (7, "cannot unpack non-iterable int object"),
])
def test_the_form_must_give_exactly_three_settings(table, log, form, triple, message):
    form([{}], triple)
    with pytest.raises((ValueError, TypeError)) as err:
        play(0)
    assert str(err.value) == message
    assert [e for e in log if e[0] in Orvanta.Rotamo.__dict__] == []


def test_form_file_is_emptied_in_the_real_folder(table, log, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    path = tmp_path / "Dallvik_Roulette" / "form_data.txt"
    seen = []

    def read(file_path):
        seen.append(file_path)
        return {"form": 1}
    monkeypatch.setattr(Orvanta, "read_data_from_file", read)
    monkeypatch.setattr(Orvanta, "process_orvanta_data", lambda data: ([1], [1.0], 0))
    table.answers["max_bets"] = [0]
    play(0)
    assert seen == [str(path)]
    assert path.read_bytes() == b""


def test_real_form_file_is_consumed_and_its_settings_played(table, log, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Dallvik_Roulette"
    folder.mkdir()
    (folder / "form_data.txt").write_text('{"orvanta_sector": "3;3", "orvanta_progression": "2,4", "wait": 0}')
    table.answers.update(result_check=iter([14, 14]), max_bets=iter([[50], [50], [0]]))
    play(0)
    assert (folder / "form_data.txt").read_bytes() == b""
    # Sector 3 (centre 11), stakes 2 then 4 after the loss.
    assert [e[1][4] for e in log if e[0] == "optimize_bet_placement"] == [26.0, 52.0]
    assert {e for e in log if e[0] == "click_on_the_wheel"} == {("click_on_the_wheel", (C, T, 11))}


def test_empty_form_file_waits_for_the_host_to_write_it(table, log, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    path = tmp_path / "Dallvik_Roulette" / "form_data.txt"  # the folder is created by the session
    real_read = Orvanta.read_data_from_file
    reads = []

    def read(file_path):
        reads.append(file_path)
        if len(reads) == 4:
            path.write_text('{"orvanta_sector": "6"}')  # the host's next submission
        return real_read(file_path)
    path.parent.mkdir()
    path.write_bytes(b"")
    monkeypatch.setattr(Orvanta, "read_data_from_file", read)
    table.answers.update(max_bets=iter([[50], [0]]), result_check=iter([0]))
    play(0)
    assert len(reads) == 4
    assert path.read_text() == '{"orvanta_sector": "6"}'  # left for the next session
    assert {e for e in log if e[0] == "click_on_the_wheel"} == {("click_on_the_wheel", (C, T, 7))}


def test_missing_appdata_fails_before_play(table, log, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError):
        play(0)
    assert log == []


# --- Light mode, rounding, window ----------------------------------------------

def test_light_mode_wait_mutes_once_and_speaks_twice(table, log):
    table.answers.update(is_light=iter([True] * 5 + [False]), max_bets=[0])
    play([[1], [1], 0])
    assert repr(log[:10]) == repr([("is_light", CT), ("mute", CT), ("speak_message", ()), ("sleep", (7,)),
                        ("speak_message", ()), ("is_light", CT), ("is_light", CT), ("is_light", CT),
                        ("is_light", CT), ("is_light", CT)])
    assert log[10] == ("adjust_length_section", (C, T, 13))
    # The session's clock started before the wait.
    assert ("format_time", (7,)) in log


@pytest.mark.parametrize("initial, goal, max_loss", [
    (100.555, 0.125, 0.005),
    (100, 0, 0),
    (fractions.Fraction(201, 2), fractions.Fraction(1, 8), 2.675),
])
def test_amounts_are_rounded_once_and_keep_their_kind(table, log, initial, goal, max_loss):
    table.answers.update(max_bets=[0])
    play([[1], [1], 0], base_unit=0.1234, initial=initial, goal=goal, max_loss=max_loss, live=True)
    r_initial, r_goal = round(initial, 2), round(goal, 2)
    assert repr(log[2]) == repr(("LiveGraph", ("Live Stats", LABEL, "assets/Rotamo_logo.ico", r_initial)))
    record = [e for e in log if e[0] == "save_data"][0][1][0]
    assert repr(record[3:7]) == repr([0.1234, r_initial, r_goal, r_initial])


@pytest.mark.parametrize("live", [False, 0, "", None, [], 1, "yes", [0]])
def test_window_only_when_live_stats_is_true(table, log, live):
    table.answers.update(result_check=iter([0, 14]), max_bets=iter([[5], [5], [0]]))
    play([[1], [1, 2], 0], live=live)
    window = {"LiveGraph", "update_graph", "keep_alive", "run"}
    assert any(e[0] in window for e in log) == bool(live)
    if live:
        assert [e[0] for e in log if e[0] in window][-3:] == ["update_graph", "keep_alive", "run"]
        assert log[-1] == ("run", ())


class TrueAfterSetUp:
    """A liveStats whose truth only turns on after the window was not made."""

    def __init__(self):
        self.asked = 0

    def __bool__(self):
        self.asked += 1
        return self.asked > 1


def test_live_stats_turning_true_later_fails_as_a_window_never_made(table, log):
    table.answers.update(result_check=iter([0]), max_bets=iter([[5], [0]]))
    with pytest.raises(UnboundLocalError,
                       match="^cannot access local variable 'live_graph' where it is not associated with a value$"):
        play([[1], [1], 0], live=TrueAfterSetUp())
    assert log[-1] == ("can_I_bet", CT)
    assert not any(e[0] in ("LiveGraph", "update_graph", "send_email") for e in log)
