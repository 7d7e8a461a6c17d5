"""Session records, balance series and the table's books in an SQLite database.

A finished session is written in one transaction: its record, the two balance
series the strategy handed the host and the table's settled rounds. The
database is opened for each write or read and closed again.
"""
import contextlib
import csv
import datetime
import itertools
import os
import sqlite3
from typing import Any, NamedTuple


class Record(NamedTuple):
    """The session record as the strategy hands it to the host's save_data."""
    date: Any
    casino: Any
    strategy: Any
    base_unit: Any
    initial_balance: Any
    goal: Any
    balance: Any
    outcome: Any
    total_time: Any

    @classmethod
    def from_host(cls, values):
        values = list(values)
        if len(values) != len(cls._fields):
            raise ValueError(f"a session record has {len(cls._fields)} values, not {len(values)}")
        return cls(*values)


RECORD_FIELDS = Record._fields
# The host's own columns beside the strategy's record: where and how the
# session was played, every setting needed to play it again, and the exact
# odds of those settings when they were solved.
SETTINGS_FIELDS = ("sectors", "progression", "wait", "max_loss", "balance_given", "base_unit_played",
                   "max_spins", "pace", "settings_from")
ODDS_FIELDS = ("p_won", "p_lost", "p_tied", "p_table_limit", "p_never", "expected_balance", "odds_states")
CONTEXT_FIELDS = ("table_name", "currency", "seed", "table_balance", "status", *SETTINGS_FIELDS, *ODDS_FIELDS)

# Columns added after the first released schema, with their types; older
# databases get them (empty for their sessions) when first opened.
ADDED_COLUMNS = dict(
    status="TEXT", sectors="TEXT", progression="TEXT", wait="INTEGER", max_loss="REAL",
    balance_given="REAL", base_unit_played="REAL", max_spins="INTEGER", pace="TEXT", settings_from="TEXT",
    p_won="REAL", p_lost="REAL", p_tied="REAL", p_table_limit="REAL", p_never="REAL",
    expected_balance="REAL", odds_states="INTEGER")
SCHEMA_VERSION = 1      # PRAGMA user_version of a database in this layout

SCHEMA = """
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recorded_at TEXT NOT NULL,
    date TEXT, casino TEXT, strategy TEXT, base_unit REAL, initial_balance REAL,
    goal REAL, balance REAL, outcome TEXT, total_time TEXT,
    table_name TEXT, currency TEXT, seed INTEGER, table_balance REAL
);
-- later columns: ADDED_COLUMNS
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
    def __init__(self, path):
        self.path = os.fspath(path)

    @contextlib.contextmanager
    def _connect(self):
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        con = sqlite3.connect(self.path)
        try:
            con.execute("PRAGMA foreign_keys = ON")
            _migrate(con)
            with con:
                yield con
        finally:
            con.close()

    def check(self):
        """Open the database and try a write, rolled back: a damaged or
        read-only database is found before a session is played rather than
        when its record is saved. Raises sqlite3.Error or OSError. A database
        not made yet is left so: it is made with the first record, in a
        folder the caller has found writable."""
        if not os.path.lexists(self.path):
            return
        with self._connect() as con:
            con.execute("BEGIN IMMEDIATE")
            con.execute("DELETE FROM sessions WHERE 0")  # a write, though of nothing
            con.rollback()

    def save_session(self, record, spins=(), balances=(), context=None, rounds=()):
        """Store one session; returns its id.

        `context` holds the host's own columns (CONTEXT_FIELDS); `rounds` the
        table's books as (spin, result, staked, returned, balance, covered
        pockets). Series of unequal length are stored whole, the shorter one
        padded with NULL: no point is dropped.
        """
        context = context or {}
        values = [_plain(v) for v in list(record) + [context.get(k) for k in CONTEXT_FIELDS]]
        spins, balances = list(spins), list(balances)
        with self._connect() as con:
            cur = con.execute(
                f"INSERT INTO sessions (recorded_at, {', '.join(RECORD_FIELDS + CONTEXT_FIELDS)}) "
                f"VALUES (?{', ?' * len(values)})",
                [datetime.datetime.now().isoformat(timespec="seconds")] + values)
            sid = cur.lastrowid
            con.executemany(
                "INSERT INTO balance_points (session_id, idx, spin, balance) VALUES (?, ?, ?, ?)",
                zip(itertools.repeat(sid), itertools.count(), _column(spins, len(balances)),
                    _column(balances, len(spins))))
            # A long session covers few distinct sets of pockets: each is written out once.
            texts = {}

            def text(cov):
                key = tuple(cov)
                found = texts.get(key)
                if found is None:
                    found = texts[key] = ",".join(map(str, key))
                return found
            con.executemany(
                "INSERT INTO table_rounds (session_id, spin, result, staked, returned, table_balance,"
                " covered) VALUES (?, ?, ?, ?, ?, ?, ?)",
                ((sid, n, res, st, rt, bal, text(cov)) for n, res, st, rt, bal, cov in rounds))
        return sid

    def sessions(self):
        return self._rows("ORDER BY s.id")

    def session(self, session_id):
        """One recorded session as a mapping, or None."""
        found = self._rows("WHERE s.id = ?", (session_id,))
        return found[0] if found else None

    def _rows(self, where, args=()):
        if not os.path.exists(self.path):
            return []
        with self._connect() as con:
            con.row_factory = sqlite3.Row
            rows = con.execute(
                "SELECT s.*, (SELECT COUNT(*) FROM balance_points p WHERE p.session_id = s.id)"
                f" AS points FROM sessions s {where}", args).fetchall()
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


def _migrate(con):
    """Bring a database of any earlier layout to this one, keeping its rows."""
    version = con.execute("PRAGMA user_version").fetchone()[0]
    if version > SCHEMA_VERSION:
        raise sqlite3.DatabaseError(f"the database has layout {version}, newer than this orvanta "
                                    f"({SCHEMA_VERSION}); use a newer orvanta to read it")
    if version == SCHEMA_VERSION:
        return
    with con:
        con.executescript(SCHEMA)
        present = {row[1] for row in con.execute("PRAGMA table_info(sessions)")}
        for name, kind in ADDED_COLUMNS.items():
            if name not in present:
                con.execute(f"ALTER TABLE sessions ADD COLUMN {name} {kind}")
        con.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")


def _column(values, length):
    """`values` made plain, padded with None to `length`."""
    plain = [v if v is None or type(v) in (int, float, str) else _plain(v) for v in values]
    return plain + [None] * (length - len(plain))


def _plain(value):
    # sqlite takes numbers and text; anything else the host hands over is kept as text.
    if value is None or isinstance(value, (int, float, str)):
        return value
    return str(value)
