"""Session records, balance series and the table's books in an SQLite database.

A finished session is written in one transaction: its record, the two balance
series the strategy handed the host (one block each) and the table's settled
rounds. The database is opened for each write or read and closed again.

Several sessions may end at once: the database runs with write-ahead logging,
every write takes the write lock first (BEGIN IMMEDIATE) and waits for it a
bounded time, saying so. A record that still cannot be stored is kept whole in
a side file beside the database, and the next run stores it.
"""
import contextlib
import datetime
import json
import os
import sqlite3
import struct
import sys
import time
import zlib
from array import array
from typing import Any, NamedTuple

from ..base import atomicfile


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


class Books(NamedTuple):
    """The table's books as columns, one value per settled spin: what a
    long session hands the store in bulk instead of a row per spin. The
    columns may be lists or machine arrays; `covered` holds each spin's
    covered pockets, or with `covered_sets` an index into those."""
    spin: list
    result: list
    staked: list
    returned: list
    table_balance: list
    covered: list
    covered_sets: list = None

    def rows(self):
        covered = self.covered if self.covered_sets is None else map(self.covered_sets.__getitem__, self.covered)
        return zip(*self[:5], covered)


def _rows_of(rounds):
    return rounds.rows() if isinstance(rounds, Books) else rounds


RECORD_FIELDS = Record._fields
# The host's own columns beside the strategy's record: where and how the
# session was played, every setting needed to play it again, and the exact
# odds of those settings when they were solved.
SETTINGS_FIELDS = ("sectors", "progression", "wait", "max_loss", "balance_given", "base_unit_played",
                   "max_spins", "pace", "settings_from")
ODDS_FIELDS = ("p_won", "p_lost", "p_tied", "p_table_limit", "p_never", "expected_balance", "odds_states")
CONTEXT_FIELDS = ("table_name", "currency", "seed", "table_balance", "status", *SETTINGS_FIELDS, *ODDS_FIELDS)
# The store's own columns: what of the session's output was written (the
# record first, then the picture and the report), what was to be written, and
# the key of a record that came through a side file (stored once only).
STORE_FIELDS = ("written", "to_write", "import_key")
SESSION_COLUMNS = ("id", "recorded_at", *RECORD_FIELDS, *CONTEXT_FIELDS, *STORE_FIELDS)


# --- the layout, as the steps that made it ------------------------------------

def _first_layout(con):
    con.execute("""CREATE TABLE IF NOT EXISTS sessions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        recorded_at TEXT NOT NULL,
        date TEXT, casino TEXT, strategy TEXT, base_unit REAL, initial_balance REAL,
        goal REAL, balance REAL, outcome TEXT, total_time TEXT,
        table_name TEXT, currency TEXT, seed INTEGER, table_balance REAL)""")
    con.execute("""CREATE TABLE IF NOT EXISTS balance_points (
        session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        idx INTEGER NOT NULL, spin INTEGER, balance REAL, PRIMARY KEY (session_id, idx))""")
    con.execute("""CREATE TABLE IF NOT EXISTS table_rounds (
        session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        spin INTEGER NOT NULL, result INTEGER, staked REAL, returned REAL, table_balance REAL,
        covered TEXT, PRIMARY KEY (session_id, spin))""")
    # Columns added before layouts were numbered: a database of that time
    # may hold any of them already.
    for name, kind in dict(
            status="TEXT", sectors="TEXT", progression="TEXT", wait="INTEGER", max_loss="REAL",
            balance_given="REAL", base_unit_played="REAL", max_spins="INTEGER", pace="TEXT",
            settings_from="TEXT", p_won="REAL", p_lost="REAL", p_tied="REAL", p_table_limit="REAL",
            p_never="REAL", expected_balance="REAL", odds_states="INTEGER").items():
        _add_column(con, "sessions", name, kind)


def _series_as_blocks(con):
    """One row per session with each balance series as one block, in place
    of one row per point."""
    con.execute("""CREATE TABLE balance_series (
        session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
        points INTEGER NOT NULL, spins BLOB, balances BLOB)""")
    sids = [r[0] for r in con.execute("SELECT DISTINCT session_id FROM balance_points")]
    for sid in sids:
        rows = con.execute("SELECT spin, balance FROM balance_points WHERE session_id = ? ORDER BY idx",
                           (sid,)).fetchall()
        con.execute("INSERT INTO balance_series VALUES (?, ?, ?, ?)",
                    (sid, len(rows), encode([r[0] for r in rows]), encode([r[1] for r in rows])))
    con.execute("DROP TABLE balance_points")


def _books_as_blocks(con):
    """The table's books as one row per session, each column one block, in
    place of one row per spin."""
    con.execute("""CREATE TABLE table_books (
        session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
        spins INTEGER NOT NULL, spin BLOB, result BLOB, staked BLOB, returned BLOB, table_balance BLOB,
        covered_sets TEXT, covered BLOB)""")
    sids = [r[0] for r in con.execute("SELECT DISTINCT session_id FROM table_rounds")]
    for sid in sids:
        rows = con.execute("SELECT spin, result, staked, returned, table_balance, covered FROM table_rounds"
                           " WHERE session_id = ? ORDER BY spin", (sid,)).fetchall()
        _insert_books(con, sid, [(n, res, st, rt, bal, [int(c) for c in (cov or "").split(",") if c])
                                 for n, res, st, rt, bal, cov in rows])
    con.execute("DROP TABLE table_rounds")


def _runs_and_narrow_integers(con):
    """Integer blocks may be runs or narrower than 8 bytes from this layout
    on (see encode): the blocks stored before read as they are, and an
    orvanta that knows only 8-byte blocks is told the database is newer
    rather than misreading it."""


def _compressed_blocks(con):
    """Long blocks may be kept compressed from this layout on (see encode):
    an orvanta that cannot read them is told the database is newer."""


def _add_column(con, table, name, kind):
    present = {row[1] for row in con.execute(f"PRAGMA table_info({table})")}
    if name not in present:
        con.execute(f"ALTER TABLE {table} ADD COLUMN {name} {kind}")


def column(name, kind, table="sessions"):
    return lambda con: _add_column(con, table, name, kind)


def statement(sql):
    return lambda con: con.execute(sql)


# Each step brings a database from the layout before it to the next one; a
# database's PRAGMA user_version counts the steps it has had. A new column is
# one more line at the end.
MIGRATIONS = (
    _first_layout,
    _series_as_blocks,
    column("written", "TEXT"),
    column("to_write", "TEXT"),
    column("import_key", "TEXT"),
    statement("CREATE UNIQUE INDEX IF NOT EXISTS sessions_import_key ON sessions(import_key)"),
    _books_as_blocks,
    _runs_and_narrow_integers,
    _compressed_blocks,
)
SCHEMA_VERSION = len(MIGRATIONS)
_MARKS_ONLY = {_runs_and_narrow_integers, _compressed_blocks}


# --- balance series as blocks --------------------------------------------------

_LITTLE = sys.byteorder == "little"


# Integer blocks: a run of consecutive integers (a balance graph's spins, the
# books' spin numbers) as its first value and length; any other in the
# narrowest of 1, 2, 4 or 8 bytes that holds every value.
_RUN = struct.Struct("<qq")
_WIDTHS = tuple((code, kind, bound) for code, kind, bound in
                ((b"1", "b", 2**7), (b"2", "h", 2**15), (b"4", "i", 2**31), (b"i", "q", 2**63))
                if array(kind).itemsize * 8 == bound.bit_length())
_KINDS = {b"f": "d", **{code: kind for code, kind, _ in _WIDTHS}}


def encode(values):
    """A series as one block: packed floats or integers when every value is
    one, else JSON text; decode() gives back the same values. A range or a
    machine array of either kind is packed as it is. A long block that
    squeezes well (a long session's books and graph repeat few values) is
    kept compressed: the database writes it twice, to its log and its file."""
    return _squeezed(_block(values))


# Blocks from this size on are tried compressed, and kept so when that saves
# a quarter: a long session's series stand still for most of their length.
_SQUEEZE_FROM = 4096


def _squeezed(block):
    if len(block) >= _SQUEEZE_FROM:
        squeezed = zlib.compress(block, 1)
        if len(squeezed) < len(block) * 3 // 4:
            return b"z" + squeezed
    return block


def _block(values):
    if type(values) is range and values.step == 1 and len(values) and -2**63 <= values.start < 2**63 - len(values):
        return b"r" + _RUN.pack(values.start, len(values))
    if type(values) is array and values.typecode in "dq" and len(values):
        return _packed(b"f", values) if values.typecode == "d" else _integers(values)
    values = values if type(values) is list else list(values)
    kinds = set(map(type, values))
    if kinds <= {float}:
        return _packed(b"f", array("d", values))
    if kinds <= {int}:
        try:
            return _integers(array("q", values))
        except OverflowError:      # beyond 8 bytes: as text
            pass
    return b"j" + json.dumps([_plain(v) for v in values]).encode()


def _integers(packed):
    """An array of 8-byte integers as a run or in the narrowest width, read
    off its bytes: a value fits in w bytes when its upper bytes all repeat
    the sign of byte w - 1, which is compared for the whole array at once
    (no value is looked at in Python)."""
    n = len(packed)
    raw = _little_bytes(packed)
    first = packed[0]
    if packed[-1] - first == n - 1 and _is_run(raw, first, n):
        return b"r" + _RUN.pack(first, n)
    planes = [raw[k::8] for k in range(8)]      # byte k of every value
    sign = planes[7]
    for code, kind, bound in _WIDTHS:
        width = bound.bit_length() // 8
        if width == 8:
            return code + raw
        if planes[width - 1].translate(_SIGN_OF_TOP_BIT) == sign and \
                all(planes[k] == sign for k in range(width, 7)):
            narrow = bytearray(width * n)
            for k in range(width):
                narrow[k::width] = planes[k]
            return code + bytes(narrow)


def _little_bytes(packed):
    if _LITTLE:
        return packed.tobytes()
    packed = packed[:]
    packed.byteswap()
    return packed.tobytes()


# Byte k of every value of a run, made without a value in Python: the low
# byte cycles through 0..255, byte k > 0 keeps each value for 256**k values.
_BYTE_VALUES = bytes(range(256))
_SIGN_OF_TOP_BIT = bytes(0 if b < 0x80 else 0xFF for b in range(256))


def _is_run(raw, first, n):
    """`raw` (n little-endian 8-byte values) holds first, first + 1, ... exactly."""
    return all(raw[k::8] == _run_plane(first, n, k) for k in range(8))


def _run_plane(first, n, k):
    if k == 0:
        o = first & 0xFF
        return (_BYTE_VALUES * ((o + n) // 256 + 1))[o:o + n]
    unit, shift = 1 << (8 * k), 8 * k
    parts, x, left = [], first, n
    while left:
        run = min(unit - x % unit, left)
        parts.append(bytes(((x >> shift) & 0xFF,)) * run)
        x, left = x + run, left - run
    return b"".join(parts)


def _packed(code, packed):
    if not _LITTLE:
        packed = packed[:]
        packed.byteswap()
    return code + packed.tobytes()


def decode(block):
    if block is None:
        return []
    block = bytes(block)
    code, body = block[:1], block[1:]
    if code == b"z":
        block = zlib.decompress(body)
        code, body = block[:1], block[1:]
        if code == b"z":
            raise ValueError("a series block compressed twice")
    if code == b"j":
        return json.loads(body)
    if code == b"r":
        start, n = _RUN.unpack(body)
        return list(range(start, start + n))
    if code not in _KINDS:
        raise ValueError(f"a series block of unknown kind {code!r}")
    packed = array(_KINDS[code])
    packed.frombytes(body)
    if not _LITTLE:
        packed.byteswap()
    return packed.tolist()


# --- waiting for a busy database ---------------------------------------------

BUSY_WAIT = 30.0        # seconds a write waits for the database before the side file
_ATTEMPT = 0.25         # sqlite's own wait per attempt, in seconds
SIDE_FOLDER = "unsaved-records"


class Busy(sqlite3.OperationalError):
    """The database stayed locked by others for the whole wait."""


class RecordKept(sqlite3.OperationalError):
    """The record could not be stored and was kept in a side file instead."""

    def __init__(self, message, path):
        super().__init__(message)
        self.path = path


def _is_busy(exc):
    text = str(exc).lower()
    return isinstance(exc, sqlite3.OperationalError) and ("locked" in text or "busy" in text)


def _say(text):
    print(f"note: {text}", file=sys.stderr, flush=True)


class Store:
    def __init__(self, path, *, busy_wait=None, notice=_say):
        self.path = os.fspath(path)
        self.busy_wait = BUSY_WAIT if busy_wait is None else busy_wait
        self.notice = notice       # where waits and imported side files are reported

    @property
    def side_folder(self):
        return os.path.join(os.path.dirname(os.path.abspath(self.path)), SIDE_FOLDER)

    def _patiently(self, work):
        """`work(con)` on an open, current database, tried again while the
        database is busy, up to `busy_wait` seconds in all."""
        deadline = time.monotonic() + self.busy_wait
        told = False
        while True:
            try:
                with self._connect() as con:
                    return work(con)
            except sqlite3.OperationalError as exc:
                if not _is_busy(exc):
                    raise
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Busy(f"the database stayed busy for {self.busy_wait:g} s ({exc})") from exc
                if not told:
                    told = True
                    self.notice(f"the database {self.path} is busy (another orvanta is using it); "
                                f"waiting up to {self.busy_wait:g} s")
                time.sleep(min(0.05, left))

    @contextlib.contextmanager
    def _connect(self):
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        con = sqlite3.connect(self.path, timeout=min(_ATTEMPT, max(self.busy_wait, 0.001)),
                              isolation_level=None)
        try:
            con.execute("PRAGMA foreign_keys = ON")
            if con.execute("PRAGMA journal_mode").fetchone()[0].lower() != "wal":
                try:
                    con.execute("PRAGMA journal_mode = WAL")
                except sqlite3.OperationalError as exc:
                    if _is_busy(exc):
                        raise
                    # A database this user may only read is still read as it is.
            _migrate(con)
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

        def write_nothing(con):
            with _writing(con):
                con.execute("DELETE FROM sessions WHERE 0")  # a write, though of nothing
                raise _RollBack
        with contextlib.suppress(_RollBack):
            self._patiently(write_nothing)

    def save_session(self, record, spins=(), balances=(), context=None, rounds=(), to_write=()):
        """Store one session; returns its id.

        `context` holds the host's own columns (CONTEXT_FIELDS); `rounds` the
        table's books as (spin, result, staked, returned, balance, covered
        pockets) or as storage.Books, or a callable that gives them afresh
        for each try. Series of
        unequal length are stored whole, the shorter one padded with NULL when
        read: no point is dropped. `to_write` names what else the session
        writes (picture, report): see `mark_written`.

        A database that stays busy, or fails, gets the record written to a
        side file whole, and RecordKept is raised naming it.
        """
        values = _values(record, context)
        spins, balances = _kept(spins), _kept(balances)
        books = rounds if callable(rounds) else (lambda kept=list(rounds): kept)
        to_write = ",".join(to_write)
        recorded_at = datetime.datetime.now().isoformat(timespec="seconds")

        def store(con):
            with _writing(con):
                imported = self._import_side_files(con)
                sid = _insert(con, recorded_at, values, spins, balances, books(), "record", to_write, None)
            self._forget(imported)
            return sid
        try:
            return self._patiently(store)
        except (sqlite3.Error, OSError) as exc:
            try:
                side = self._keep_aside(recorded_at, values, spins, balances, books(), to_write)
            except OSError as also:
                raise sqlite3.OperationalError(f"{exc}; nor could it be kept in {self.side_folder}: "
                                               f"{also}") from exc
            raise RecordKept(f"{exc}; the record is kept in {side} and the next run stores it", side) from exc

    def mark_written(self, session_id, written):
        """What of a recorded session's output is written: 'record' and then
        'picture', 'report' as each is done. A session whose write-out was cut
        short keeps the ones it reached."""
        text = ",".join(["record", *written])

        def mark(con):
            with _writing(con):
                con.execute("UPDATE sessions SET written = ? WHERE id = ?", (text, session_id))
        self._patiently(mark)

    def sessions(self):
        return self._rows("ORDER BY s.id")

    def session(self, session_id):
        """One recorded session as a mapping, or None."""
        found = self._rows("WHERE s.id = ?", (session_id,))
        return found[0] if found else None

    def _rows(self, where, args=()):
        if not os.path.exists(self.path):
            if not self._pending():
                return []
            self.import_side_files()
        elif self._pending():
            self.import_side_files()

        def read(con):
            con.row_factory = sqlite3.Row
            return con.execute(
                "SELECT s.*, COALESCE((SELECT points FROM balance_series p WHERE p.session_id = s.id), 0)"
                f" AS points FROM sessions s {where}", args).fetchall()
        return [dict(r) for r in self._patiently(read)]

    def series(self, session_id):
        def read(con):
            return con.execute("SELECT spins, balances FROM balance_series WHERE session_id = ?",
                               (session_id,)).fetchone()
        found = self._patiently(read)
        if found is None:
            return [], []
        spins, balances = decode(found[0]), decode(found[1])
        n = max(len(spins), len(balances))
        return spins + [None] * (n - len(spins)), balances + [None] * (n - len(balances))

    def rounds(self, session_id):
        """The table's books of a session: (spin, result, staked, returned,
        balance, covered pockets) per settled spin."""
        def read(con):
            return con.execute("SELECT spin, result, staked, returned, table_balance, covered_sets, covered"
                               " FROM table_books WHERE session_id = ?", (session_id,)).fetchone()
        found = self._patiently(read)
        if found is None:
            return []
        *columns, sets, covered = found
        sets = [list(c) for c in json.loads(sets)]
        columns = [decode(c) for c in (*columns, covered)]
        if len({len(c) for c in columns}) != 1 or any(type(v) is not int for v in columns[0]):
            raise ValueError("the table's books of this session are not of one length")
        return [(*row, list(sets[i])) for *row, i in zip(*columns)]

    def export_csv(self, stream):
        rows = self.sessions()
        fields = [*(c for c in SESSION_COLUMNS if c != "import_key"), "points"]   # the key is the store's own
        import csv      # only for an export: not on every command's start
        writer = csv.DictWriter(stream, fieldnames=fields, extrasaction="ignore", lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
        return len(rows)

    # --- side files ----------------------------------------------------------

    def _pending(self):
        try:
            return sorted(e.path for e in os.scandir(self.side_folder)
                          if e.name.startswith("record-") and e.name.endswith(".json"))
        except OSError:
            return []

    def _sweep(self):
        # What a run killed while keeping a record aside left half written.
        atomicfile.remove_stale(self.side_folder, ".record-")

    def import_side_files(self):
        """Store the records kept in side files by earlier runs; returns how many."""
        def work(con):
            with _writing(con):
                return self._import_side_files(con)
        try:
            imported = self._patiently(work)
        except (sqlite3.Error, OSError) as exc:
            self.notice(f"records kept in {self.side_folder} could not be stored yet: {exc}")
            return 0
        self._forget(imported)
        return len(imported)

    def _import_side_files(self, con):
        """Inside a write transaction: the side files' records, each stored
        once (by its key) though several runs find it at once."""
        done = []
        if os.path.isdir(self.side_folder):
            self._sweep()
        for path in self._pending():
            try:
                with open(path, encoding="utf-8") as f:
                    kept = json.load(f)
            except FileNotFoundError:
                continue        # another run stored it meanwhile
            except (OSError, ValueError) as exc:
                self.notice(f"{path} cannot be read ({exc}); it is left where it is")
                continue
            key = kept["key"]
            sid = None
            if con.execute("SELECT 1 FROM sessions WHERE import_key = ?", (key,)).fetchone() is None:
                sid = _insert(con, kept["recorded_at"], kept["values"], kept["spins"], kept["balances"],
                              kept["rounds"], "record", kept["to_write"], key)
            done.append((path, sid))
        return done

    def _forget(self, imported):
        """After the commit: the side files stored are said and removed."""
        for path, sid in imported:
            if sid is not None:
                self.notice(f"stored the record of an earlier session kept in {path}, as session {sid}")
            with contextlib.suppress(OSError):
                os.unlink(path)

    def _keep_aside(self, recorded_at, values, spins, balances, rounds, to_write):
        import uuid     # only for a record kept aside: not on every command's start
        key = uuid.uuid4().hex
        kept = dict(key=key, recorded_at=recorded_at, values=values, spins=[_plain(v) for v in spins],
                    balances=[_plain(v) for v in balances], to_write=to_write,
                    rounds=[[n, res, st, rt, bal, list(cov)] for n, res, st, rt, bal, cov in _rows_of(rounds)])
        stamp = recorded_at.replace(":", "").replace("-", "")
        path = os.path.join(self.side_folder, f"record-{stamp}-{key}.json")
        atomicfile.write_whole(path, json.dumps(kept).encode(), prefix=".record-")
        return path


class _RollBack(Exception):
    pass


@contextlib.contextmanager
def _writing(con):
    """One write transaction that holds the write lock from its start."""
    con.execute("BEGIN IMMEDIATE")
    try:
        yield
    except BaseException:
        con.execute("ROLLBACK")
        raise
    con.execute("COMMIT")


def _kept(series):
    """A copy of a series for the tries to store it: a range or a machine
    array as it is (packed as it is, with no value looked at), else a list."""
    if type(series) is range:
        return series
    if type(series) is array:
        return series[:]
    return list(series)


def _values(record, context):
    context = context or {}
    return [_plain(v) for v in list(record) + [context.get(k) for k in CONTEXT_FIELDS]]


def _insert(con, recorded_at, values, spins, balances, rounds, written, to_write, key):
    cur = con.execute(
        f"INSERT INTO sessions (recorded_at, {', '.join(RECORD_FIELDS + CONTEXT_FIELDS + STORE_FIELDS)}) "
        f"VALUES (?{', ?' * (len(values) + len(STORE_FIELDS))})",
        [recorded_at, *values, written, to_write, key])
    sid = cur.lastrowid
    con.execute("INSERT INTO balance_series (session_id, points, spins, balances) VALUES (?, ?, ?, ?)",
                (sid, max(len(spins), len(balances)), encode(spins), encode(balances)))
    _insert_books(con, sid, rounds)
    return sid


def _insert_books(con, sid, rounds):
    numbered = None
    if isinstance(rounds, Books):
        columns, covered, numbered = rounds[:5], rounds.covered, rounds.covered_sets
    else:
        # Streamed column by column: the rows are never all held at once.
        spins, results, staked, returned, balances, covered = [], [], [], [], [], []
        a, b, c, d, e, f = (x.append for x in (spins, results, staked, returned, balances, covered))
        for n, res, st, rt, bal, cov in rounds:
            a(n), b(res), c(st), d(rt), e(bal), f(cov)
        columns = (spins, results, staked, returned, balances)
    # A long session covers few distinct sets of pockets: each is kept once,
    # numbered as first seen down the column.
    if numbered is None:
        sets = {}
        index = [sets.setdefault(tuple(c), len(sets)) for c in covered]
    else:
        order = list(dict.fromkeys(covered))
        index = covered
        if order != list(range(len(numbered))):
            renumber = {old: new for new, old in enumerate(order)}
            index = array("q", map(renumber.__getitem__, covered))
        sets = [tuple(numbered[k]) for k in order]
    con.execute("INSERT INTO table_books VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (sid, len(index), *(encode(c) for c in columns),
                 json.dumps([list(map(_plain, c)) for c in sets]), encode(index)))


def _migrate(con):
    """Bring a database of any earlier layout to this one, keeping its rows.
    Several processes may open an old database at once: the version is read
    again under the write lock, so the steps run once."""
    version = con.execute("PRAGMA user_version").fetchone()[0]
    if version == SCHEMA_VERSION:
        return
    if version > SCHEMA_VERSION:
        raise sqlite3.DatabaseError(f"the database has layout {version}, newer than this orvanta "
                                    f"({SCHEMA_VERSION}); use a newer orvanta to read it")
    try:
        with _writing(con):
            version = con.execute("PRAGMA user_version").fetchone()[0]
            for upgrade in MIGRATIONS[version:]:
                upgrade(con)
            con.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
    except sqlite3.OperationalError as exc:
        # Steps that only mark what older orvantas cannot read change no
        # table: a database this user may only read is read as it is.
        if "readonly" not in str(exc).lower() or not all(step in _MARKS_ONLY for step in MIGRATIONS[version:]):
            raise


def _plain(value):
    # sqlite takes numbers and text; anything else the host hands over is kept as text.
    if value is None or isinstance(value, (int, float, str)):
        return value
    return str(value)
