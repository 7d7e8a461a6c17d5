"""Session records in SQLite."""
import sqlite3

import pytest

from simhost.storage import Store

RECORD = ["05/03/2025", "Simulated", "Orvanta", 0.1, 100.0, 20.0, 121.3, "Won", "0:42:07"]


def test_balance_series_wait_for_their_record_and_are_linked_to_it(tmp_path):
    store = Store(tmp_path / "d" / "orvanta.db", context=lambda: {"table_name": "speed", "seed": 9})
    for k in range(2):
        store.save_balance([0, 1, 2])
        store.save_balance([100.0, 98.7, 101.0 + k])
        assert store.save_data(RECORD) == k + 1
    rows = store.sessions()
    assert [r["id"] for r in rows] == [1, 2]
    row = rows[1]
    assert [row[k] for k in ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                             "balance", "outcome", "total_time")] == RECORD
    assert (row["table_name"], row["seed"], row["points"]) == ("speed", 9, 3)
    assert store.series(2) == ([0, 1, 2], [100.0, 98.7, 102.0])
    con = sqlite3.connect(store.path)
    assert con.execute("SELECT COUNT(*) FROM balance_points").fetchone() == (6,)
    con.close()


def test_a_record_of_the_wrong_length_is_refused_and_nothing_is_written(tmp_path):
    store = Store(tmp_path / "orvanta.db")
    with pytest.raises(ValueError, match="9 values, not 8"):
        store.save_data(RECORD[:8])
    assert store.sessions() == []


def test_csv_export_has_one_line_per_session(tmp_path):
    import csv, io
    store = Store(tmp_path / "orvanta.db")
    store.save_balance([0]); store.save_balance([100.0])
    store.save_data(RECORD)
    buf = io.StringIO()
    assert store.export_csv(buf) == 1
    rows = list(csv.DictReader(io.StringIO(buf.getvalue())))
    assert rows[0]["outcome"] == "Won" and rows[0]["balance"] == "121.3" and rows[0]["points"] == "1"
