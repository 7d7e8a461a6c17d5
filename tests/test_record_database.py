"""Session records in SQLite."""
import sqlite3

import pytest

from simhost.records.storage import RECORD_FIELDS, Record, Store

RECORD = ["05/03/2025", "Simulated", "Orvanta", 0.1, 100.0, 20.0, 121.3, "Won", "0:42:07"]


def test_sessions_are_stored_with_their_series_and_read_back_by_field(tmp_path):
    store = Store(tmp_path / "d" / "orvanta.db")
    for k in range(2):
        sid = store.save_session(Record.from_host(RECORD), [0, 1, 2], [100.0, 98.7, 101.0 + k],
                                 context={"table_name": "speed", "seed": 9})
        assert sid == k + 1
    rows = store.sessions()
    assert [r["id"] for r in rows] == [1, 2]
    row = rows[1]
    assert [row[k] for k in RECORD_FIELDS] == RECORD
    assert (row["table_name"], row["seed"], row["points"]) == ("speed", 9, 3)
    assert store.series(2) == ([0, 1, 2], [100.0, 98.7, 102.0])
    con = sqlite3.connect(store.path)
    assert con.execute("SELECT SUM(points) FROM balance_series").fetchone() == (6,)
    con.close()


@pytest.mark.parametrize("spins, balances", [
    ([0, 1, 2, 3], [100.0, 99.0]),
    ([0, 1], [100.0, 99.0, 98.0, 97.0]),
])
def test_series_of_unequal_length_are_stored_whole(tmp_path, spins, balances):
    store = Store(tmp_path / "orvanta.db")
    sid = store.save_session(Record.from_host(RECORD), spins, balances)
    n = max(len(spins), len(balances))
    pad = lambda values: values + [None] * (n - len(values))  # noqa: E731
    assert store.series(sid) == (pad(spins), pad(balances))
    assert store.sessions()[0]["points"] == n


def test_a_record_of_the_wrong_length_is_refused():
    with pytest.raises(ValueError, match="9 values, not 8"):
        Record.from_host(RECORD[:8])


def test_csv_export_has_one_line_per_session(tmp_path):
    import csv, io
    store = Store(tmp_path / "orvanta.db")
    store.save_session(Record.from_host(RECORD), [0], [100.0])
    buf = io.StringIO()
    assert store.export_csv(buf) == 1
    rows = list(csv.DictReader(io.StringIO(buf.getvalue())))
    assert rows[0]["outcome"] == "Won" and rows[0]["balance"] == "121.3" and rows[0]["points"] == "1"
