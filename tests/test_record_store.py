"""The record store's layout and its behaviour under several writers: every
process's records kept on a fresh and on an older database, a database busy
past the wait leading to a side file that the next run stores once."""
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import textwrap
import time
import zlib
from array import array

import pytest
from hypothesis import given, settings, strategies as st

import playing
from simhost.session import session
from simhost.records import storage
from simhost.records.storage import Record, Store
from test_records import OLD_SCHEMA

RECORD = ["05/03/2025", "Simulated", "Orvanta", 0.1, 100.0, 20.0, 121.3, "Won", "0:42:07"]


def layout(path):
    con = sqlite3.connect(path)
    try:
        columns = [r[1] for r in con.execute("PRAGMA table_info(sessions)")]
        tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        version = con.execute("PRAGMA user_version").fetchone()[0]
        mode = con.execute("PRAGMA journal_mode").fetchone()[0]
    finally:
        con.close()
    return columns, tables, version, mode


@pytest.mark.parametrize("older", [False, True], ids=["fresh", "older"])
def test_the_stored_layout_is_the_records_fields_whatever_the_database_began_as(tmp_path, older):
    path = tmp_path / "orvanta.db"
    if older:
        con = sqlite3.connect(path)
        con.executescript(OLD_SCHEMA)
        con.close()
    Store(path).save_session(Record.from_host(RECORD), [0, 1], [100.0, 121.3], context={"seed": 4})
    columns, tables, version, mode = layout(path)
    assert columns == ["id", "recorded_at", *storage.RECORD_FIELDS, *storage.CONTEXT_FIELDS, *storage.STORE_FIELDS]
    assert tables == {"sessions", "balance_series", "table_books", "sqlite_sequence"}
    assert (version, mode) == (len(storage.MIGRATIONS), "wal")
    rows = Store(path).sessions()
    assert [r["points"] for r in rows] == ([2] if older else []) + [2]
    if older:     # the old session's points, moved into its block
        assert Store(path).series(1) == ([0, 1], [100.0, 121.6])
        assert Store(path).rounds(1) == [(1, 14, 2.6, 7.2, 104.6, [1, 2, 3]), (2, 0, 2.6, 0.0, 102.0, [])]


@pytest.mark.parametrize("values", [
    [0.1, 98.7, -3.25, 1e300, float("inf")],
    [0, 1, 2, 2**62, -5],
    [0, None, 2.5, "x"],          # mixed or missing values: kept as they are
    [],
])
def test_a_series_block_gives_back_the_very_values(values):
    back = storage.decode(storage.encode(values))
    assert back == values and [type(v) for v in back] == [type(v) for v in values]


WRITER = textwrap.dedent("""
    import os, sys, time
    from simhost.records.storage import Record, Store
    path, go, k = sys.argv[1], sys.argv[2], int(sys.argv[3])
    while not os.path.exists(go):
        time.sleep(0.001)
    store = Store(path)
    for n in range(3):
        spins = list(range(2000))
        balances = [100.0 + k + n / 100 + i / 1000 for i in spins]
        rounds = [(i, i % 37, 1.3, 0.0, 100.0 - i, [k, n]) for i in range(1, 301)]
        store.save_session(Record("d", f"c{k}", "Orvanta", 0.1, 100.0, 20.0, balances[-1], "Won", "0:00:01"),
                           spins, balances, context={"seed": k * 10 + n}, rounds=rounds)
""")


@pytest.mark.parametrize("older", [False, True], ids=["fresh", "older"])
def test_many_processes_at_once_keep_every_record(tmp_path, older):
    path = tmp_path / "orvanta.db"
    if older:
        con = sqlite3.connect(path)
        con.executescript(OLD_SCHEMA)
        con.close()
    go, writers = tmp_path / "go", 8
    children = [subprocess.Popen([sys.executable, "-c", WRITER, str(path), str(go), str(k)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for k in range(writers)]
    try:
        time.sleep(0.3)             # every writer started and waiting, then all at once
        go.touch()
        errors = [c.communicate(timeout=120)[1] for c in children]
    finally:
        for c in children:
            if c.poll() is None:
                c.kill()
    assert [c.returncode for c in children] == [0] * writers, errors
    assert not any("duplicate column" in e or "Traceback" in e for e in errors)
    store = Store(path)
    rows = store.sessions()[1 if older else 0:]
    assert sorted(r["seed"] for r in rows) == sorted(k * 10 + n for k in range(writers) for n in range(3))
    for r in rows:
        k, n = divmod(r["seed"], 10)
        spins, balances = store.series(r["id"])
        assert spins == list(range(2000)) and balances[-1] == r["balance"] == 100.0 + k + n / 100 + 1.999
        books = store.rounds(r["id"])
        assert len(books) == 300 and books[-1] == (300, 300 % 37, 1.3, 0.0, -200.0, [k, n])
    assert layout(path)[2] == storage.SCHEMA_VERSION and not os.path.exists(store.side_folder)


@pytest.fixture
def locked(tmp_path):
    """A database another writer holds locked until the test lets it go."""
    path = tmp_path / "orvanta.db"
    Store(path).check()
    Store(path).save_session(Record.from_host(RECORD), [0], [100.0])
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("BEGIN EXCLUSIVE")
    yield path, con
    con.close()


def test_a_database_busy_past_the_wait_keeps_the_record_aside_and_the_next_run_stores_it_once(locked):
    path, holder = locked
    said = []
    store = Store(path, busy_wait=0.3, notice=said.append)
    rounds = [(1, 14, 1.3, 3.6, 102.3, [1, 2, 3]), (2, 0, 1.3, 0.0, 101.0, [])]
    started = time.monotonic()
    with pytest.raises(storage.RecordKept) as kept:
        store.save_session(Record.from_host(RECORD), [0, 1, 2], [100.0, 98.7, 121.3],
                           context={"seed": 77, "table_name": "speed"}, rounds=rounds, to_write=["report"])
    assert time.monotonic() - started < 5
    assert said == [f"the database {path} is busy (another orvanta is using it); waiting up to 0.3 s"]
    assert "stayed busy for 0.3 s" in str(kept.value) and "the next run stores it" in str(kept.value)
    side = kept.value.path
    assert os.path.dirname(side) == store.side_folder and os.path.isfile(side)
    # A second run found it too: the same record under another name is stored once only.
    shutil.copy(side, side.replace("record-", "record-copy-"))
    holder.execute("ROLLBACK")

    said.clear()
    rows = store.sessions()
    assert [r["seed"] for r in rows] == [None, 77] and os.listdir(store.side_folder) == []
    assert len(said) == 1 and said[0].startswith("stored the record of an earlier session kept in ")
    assert [rows[1][k] for k in storage.RECORD_FIELDS] == RECORD and rows[1]["to_write"] == "report"
    assert store.series(2) == ([0, 1, 2], [100.0, 98.7, 121.3]) and store.rounds(2) == rounds


def test_a_session_that_cannot_store_its_record_says_where_it_is_kept(locked, monkeypatch):
    path, holder = locked
    monkeypatch.setattr(storage, "BUSY_WAIT", 0.2)
    opts = dict(data_dir=str(path.parent), graph=False, seed=3, base_unit=1)
    first, written = playing.run(**opts)
    assert written.session_id is None and len(written.problems) == 1
    assert written.problems[0].startswith(f"the record could not be saved in {path}: the database stayed busy")
    assert "the record is kept in " in written.problems[0] and written.delivery is not None
    holder.execute("ROLLBACK")
    second, written = playing.run(**opts)
    assert written.problems == () and written.session_id == 3
    rows = Store(path).sessions()
    assert [r["balance"] for r in rows[1:]] == [first.record.balance, second.record.balance]


def test_a_side_file_left_half_written_is_swept_after_a_day_and_never_imported(tmp_path):
    store = Store(tmp_path / "orvanta.db")
    os.makedirs(store.side_folder)
    old, fresh = (os.path.join(store.side_folder, name) for name in (".record-a.tmp", ".record-b.tmp"))
    for path in (old, fresh):
        with open(path, "w") as f:
            f.write('{"key": ')
    os.utime(old, (time.time() - 2 * 86400,) * 2)
    store.save_session(Record.from_host(RECORD), [0], [100.0])
    assert sorted(os.listdir(store.side_folder)) == [".record-b.tmp"] and len(store.sessions()) == 1


@pytest.mark.parametrize("values, size", [
    (list(range(5, 100_005)), 17),                   # a run: its start and length
    (range(1, 100_001), 17),
    ([3, 4, 5, 7], 1 + 4),                           # not a run: one byte each
    ([-128, 127, 0], 1 + 3),
    ([-129, 127], 1 + 2 * 2),
    ([2**15, 0], 1 + 2 * 4),
    ([-(2**31), 2**31 - 1], 1 + 2 * 4),
    ([2**31, 1], 1 + 2 * 8),
    ([-(2**63), 2**63 - 1], 1 + 2 * 8),
    ([2**63, 1], None),                              # beyond 8 bytes: as text
    ([True, 2, 3], None),                            # a bool is kept a bool
    ([5], 17),
    (array("q", [9, 10, 11]), 17),
    (array("q", [36, 0, 14]), 1 + 3),
    (array("d", [0.5, -0.0]), 1 + 2 * 8),
])
def test_integer_blocks_are_runs_or_as_narrow_as_their_values_and_read_back_the_same(values, size):
    block = storage.encode(values)
    back = storage.decode(block)
    assert back == list(values) and [type(v) for v in back] == [type(v) for v in values]
    if size is not None:
        assert len(block) == size


def narrowest_block(values):
    """The integer block as a plain model makes it, value by value: a run as
    its ends, else every value in the fewest of 1, 2, 4 or 8 bytes."""
    lo, hi, n = min(values), max(values), len(values)
    if values == list(range(values[0], values[0] + n)):
        return b"r" + struct.pack("<qq", values[0], n)
    for code, fmt, bound in ((b"1", "b", 2**7), (b"2", "h", 2**15), (b"4", "i", 2**31), (b"i", "q", 2**63)):
        if -bound <= lo and hi < bound:
            return code + struct.pack(f"<{n}{fmt}", *values)


edges = st.sampled_from([0, -1, 127, -128, 128, -129, 2**15 - 1, -(2**15), 2**15, 2**31 - 1, -(2**31), 2**31,
                         2**63 - 1, -(2**63), 255, 256, 65535, 65536])
integers = st.one_of(edges, st.integers(-(2**63), 2**63 - 1), st.integers(-300, 300))


@settings(max_examples=300, deadline=None)
@given(st.one_of(
    st.lists(integers, min_size=1, max_size=300),
    st.builds(lambda start, n, bump: [start + i + (bump if i == n // 2 else 0) for i in range(n)],
              st.one_of(edges, st.integers(-(2**63), 2**62)), st.integers(1, 700), st.sampled_from([0, 0, 1, -1, 256])),
).filter(lambda v: -(2**63) <= min(v) and max(v) < 2**63),
       st.sampled_from([list, lambda v: array("q", v)]))
def test_an_integer_block_is_the_plain_models_run_or_narrowest_width(values, form):
    block = storage.encode(form(values))
    plain = zlib.decompress(block[1:]) if block[:1] == b"z" else block     # a long one may be kept compressed
    assert plain == narrowest_block(values)
    assert storage.decode(block) == values


@pytest.mark.parametrize("values", [
    [100.0] * 50_000,                                   # a long session that never moved
    [0.0] * 30_000 + [1.3, 2.6] * 10 + [0.0] * 30_000,
    [-0.0, 0.0] * 20_000,                               # the sign of a zero is kept
    [0] * 40_000 + [1, 2] * 500,                       # the covered sets of a long session
    array("q", [7] * 40_000 + [2**40]),
])
def test_a_long_block_that_repeats_itself_is_kept_compressed_and_reads_back_the_same(values):
    block = storage.encode(values)
    assert block[:1] == b"z" and len(block) < len(values)
    back = storage.decode(block)
    assert back == list(values) and repr(back) == repr(list(values))


@pytest.mark.parametrize("layout", [storage.SCHEMA_VERSION - 2, storage.SCHEMA_VERSION - 1])
def test_a_database_this_user_may_only_read_is_read_though_its_layout_lacks_only_marks(tmp_path, monkeypatch,
                                                                                      layout):
    # The last steps only mark blocks that older orvantas cannot read: they
    # change no table, so a read-only database of the layouts before reads.
    db = tmp_path / "orvanta.db"
    store = Store(db)
    sid = store.save_session(Record.from_host(RECORD), [0, 1, 2], [100.0, 101.3, 121.3])
    con = sqlite3.connect(db)
    con.execute(f"PRAGMA user_version = {layout}")
    con.commit()
    con.close()
    real_connect = sqlite3.connect
    monkeypatch.setattr(storage.sqlite3, "connect",
                        lambda path, *a, **k: real_connect(f"file:{path}?mode=ro", *a, uri=True, **k))
    assert [s["outcome"] for s in store.sessions()] == ["Won"]
    assert store.series(sid) == ([0, 1, 2], [100.0, 101.3, 121.3])
    with pytest.raises(sqlite3.OperationalError, match="readonly"):
        store.check()
    monkeypatch.undo()
    assert layout_of(db) == layout


def layout_of(path):
    con = sqlite3.connect(path)
    try:
        return con.execute("PRAGMA user_version").fetchone()[0]
    finally:
        con.close()


@settings(max_examples=200, deadline=None)
@given(st.lists(st.one_of(st.floats(allow_nan=False), st.integers(-(2**70), 2**70), st.none(), st.text(max_size=3),
                          st.sampled_from([0.0, -0.0, 100.0, 1.3])), max_size=40),
       st.sampled_from([1, 3, 200]), st.booleans())
def test_any_series_reads_back_the_very_values_short_or_long(values, repeat, same_kind):
    # Repeated into a long one, a series is kept compressed: it reads back the same.
    if same_kind and values:
        values = [v for v in values if type(v) is type(values[0])]
    values = values * repeat
    back = storage.decode(storage.encode(values))
    assert repr(back) == repr(values) and [type(v) for v in back] == [type(v) for v in values]
