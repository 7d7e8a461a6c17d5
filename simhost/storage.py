"""Session records and balance series in an SQLite database.

The host is handed the balance graph as two calls of save_balance (the spin
numbers, then the balances) before the session record arrives through
save_data; the series are held until then and stored linked to that record.
The database is opened for each write or read and closed again.
"""
import contextlib
import csv
import datetime
import os
import sqlite3

RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                 "balance", "outcome", "total_time")
CONTEXT_FIELDS = ("table_name", "currency", "seed", "table_balance")

SCHEMA = """
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recorded_at TEXT NOT NULL,
    date TEXT, casino TEXT, strategy TEXT, base_unit REAL, initial_balance REAL,
    goal REAL, balance REAL, outcome TEXT, total_time TEXT,
    table_name TEXT, currency TEXT, seed INTEGER, table_balance REAL
);
CREATE TABLE IF NOT EXISTS balance_points (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    spin INTEGER,
    balance REAL,
    PRIMARY KEY (session_id, idx)
);
CREATE TABLE IF NOT EXISTS table_rounds (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    spin INTEGER NOT NULL,
    result INTEGER,
    staked REAL,
    returned REAL,
    table_balance REAL,
    covered TEXT,
    PRIMARY KEY (session_id, spin)
);
"""


class Store:
    def __init__(self, path, context=None, ledger=None):
        self.path = os.fspath(path)
        self.context = context or (lambda: {})   # extra columns known only to the host
        # The table's own books: (spin, result, staked, returned, balance, covered pockets).
        self.ledger = ledger or (lambda: [])
        self.pending = []                          # series awaiting their session record
        self.last_id = None
        self.last_record = None

    @contextlib.contextmanager
    def _connect(self):
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        con = sqlite3.connect(self.path)
        try:
            con.execute("PRAGMA foreign_keys = ON")
            con.executescript(SCHEMA)
            with con:
                yield con
        finally:
            con.close()

    def save_balance(self, values):
        self.pending.append(list(values))

    def save_data(self, record):
        record = list(record)
        if len(record) != len(RECORD_FIELDS):
            raise ValueError(f"a session record has {len(RECORD_FIELDS)} values, not {len(record)}")
        context = self.context()
        extra = [context.get(k) for k in CONTEXT_FIELDS]
        spins, balances = (self.pending + [[], []])[:2]
        values = [_plain(v) for v in record + extra]
        with self._connect() as con:
            cur = con.execute(
                f"INSERT INTO sessions (recorded_at, {', '.join(RECORD_FIELDS + CONTEXT_FIELDS)}) "
                f"VALUES (?{', ?' * len(values)})",
                [datetime.datetime.now().isoformat(timespec="seconds")] + values)
            sid = cur.lastrowid
            points = max(len(spins), len(balances))
            con.executemany(
                "INSERT INTO balance_points (session_id, idx, spin, balance) VALUES (?, ?, ?, ?)",
                [(sid, i, _item(spins, i), _item(balances, i)) for i in range(points)])
            con.executemany(
                "INSERT INTO table_rounds (session_id, spin, result, staked, returned, table_balance,"
                " covered) VALUES (?, ?, ?, ?, ?, ?, ?)",
                [(sid, n, res, st, rt, bal, ",".join(map(str, cov))) for n, res, st, rt, bal, cov in self.ledger()])
        self.pending = self.pending[2:]
        self.last_id = sid
        self.last_record = record
        return sid

    def sessions(self):
        if not os.path.exists(self.path):
            return []
        with self._connect() as con:
            con.row_factory = sqlite3.Row
            rows = con.execute(
                "SELECT s.*, (SELECT COUNT(*) FROM balance_points p WHERE p.session_id = s.id)"
                " AS points FROM sessions s ORDER BY s.id").fetchall()
        return [dict(r) for r in rows]

    def series(self, session_id):
        with self._connect() as con:
            rows = con.execute("SELECT spin, balance FROM balance_points WHERE session_id = ?"
                               " ORDER BY idx", (session_id,)).fetchall()
        return [r[0] for r in rows], [r[1] for r in rows]

    def rounds(self, session_id):
        with self._connect() as con:
            rows = con.execute("SELECT spin, result, staked, returned, table_balance, covered"
                               " FROM table_rounds WHERE session_id = ? ORDER BY spin", (session_id,)).fetchall()
        return [(n, res, st, rt, bal, [int(c) for c in cov.split(",") if c]) for n, res, st, rt, bal, cov in rows]

    def export_csv(self, stream):
        rows = self.sessions()
        fields = ["id", "recorded_at", *RECORD_FIELDS, *CONTEXT_FIELDS, "points"]
        writer = csv.DictWriter(stream, fieldnames=fields, extrasaction="ignore", lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
        return len(rows)


def _item(values, i):
    return _plain(values[i]) if i < len(values) else None


def _plain(value):
    # sqlite takes numbers and text; anything else the host hands over is kept as text.
    if value is None or isinstance(value, (int, float, str)):
        return value
    return str(value)
