"""The form server's odds: GET /odds?base_unit=…&balance=…&goal=…&max_loss=…
[&progression=1,2,4][&table=NAME][&sectors=1,4][&wait=N] answers the exact
odds of those settings as JSON, beside the module's estimate, with the real
money of a session and Table Limit by its cause where they are solved at
once, for the host page to show as the player types.

Each setting is read as everywhere else (argtypes.SETTINGS, the table's
amount check), and the progression as the strategy's intake will read it from
the saved form: a bad one gets a 400 with {"error": …, "field": …}, naming it
in the player's words.

The solves are bounded three ways, so that a flood of questions cannot slow
the form itself: at most SOLVERS at once, each in a process of its own (a
further question gets 503 with Retry-After), each solve's memory capped in
that process where the system allows it, and the process ends after its
solve, which gives all its memory back. A chain above STATES states, or one
too slow to solve while the player waits, is reported unsolved.
"""
import concurrent.futures
import multiprocessing
import os
import sys
import threading
import urllib.parse

from ..session import argtypes
from ..host import engine
from ..exact import view as oddsview
from ..casino.catalogue import TABLES

ODDS_PATH = "/odds"
# Ten times the states of ordinary settings: solved in well under a second.
STATES = 200_000
MAX_QUERY = 2000
SOLVERS = 2                   # solves at once; more questions are told to come back
RETRY_AFTER = 1               # seconds, in the 503's Retry-After
SOLVE_MEMORY = 512 * 2**20    # bytes of address space one solve may add
SOLVE_SECONDS = 60.0          # a solve's process is given up after this

WORDS = {"base_unit": "Base unit", "balance": "Balance", "goal": "Goal", "max_loss": "Max loss",
         "progression": "Progression", "table": "Table", "sectors": "Sectors", "wait": "Wait"}


class BadQuery(ValueError):
    def __init__(self, message, field=None):
        super().__init__(message)
        self.field = field


class Busy(Exception):
    """Every solver is busy: the question is to be asked again shortly."""


class Failed(Exception):
    """A solver's process ended without an answer (killed, or crashed)."""


def one(fields, name, parse, default=None, words=WORDS):
    """The one value of a field, read by `parse`; BadQuery names the field in `words`."""
    values = fields.get(name)
    if not values:
        if default is None:
            raise BadQuery(f"{words[name]} is required", name)
        return default
    if len(values) > 1:
        raise BadQuery(f"{words[name]} is given more than once", name)
    try:
        return parse(values[0].strip())
    except (argtypes.Invalid, ValueError) as exc:
        raise BadQuery(f"{words[name]}: {exc}", name) from None


def _table(text):
    if text not in TABLES:
        raise ValueError(f"no table {text!r}; the tables are {', '.join(TABLES)}")
    return text


def _progression(text):
    """The multipliers as the strategy's intake reads the form's field (a
    text it cannot read is refused in its words), then held to the command
    line's rule for multipliers."""
    try:
        orv = engine.load()
    except engine.EngineMissing:
        return argtypes.progression_list(text)
    # The intake's own parser, on a document holding the field alone.
    try:
        multipliers = orv.process_orvanta_data({"orvanta_progression": text})[1]
    except ValueError as exc:
        raise argtypes.Invalid(f"the strategy cannot read {text!r} as multipliers ({exc}); "
                               "write numbers such as 1,2,4") from None
    out = [argtypes.non_negative(repr(m)) for m in multipliers]
    if not any(out):
        raise argtypes.Invalid("give multipliers with at least one above 0, e.g. 1,1,2")
    return out


def fields_of(query, names=WORDS):
    """The query's fields {name: [values]}; only `names` are accepted."""
    if len(query) > MAX_QUERY:
        raise BadQuery("the query is too long")
    try:
        fields = urllib.parse.parse_qs(query, keep_blank_values=True, strict_parsing=bool(query),
                                       errors="strict", max_num_fields=20)
    except (ValueError, UnicodeDecodeError):
        raise BadQuery("the query is not readable") from None
    unknown = sorted(set(fields) - set(names))
    if unknown:
        raise BadQuery(f"unknown setting {unknown[0]}")
    return fields


def settings(query):
    """(base unit, oddsview.Settings) of a query string; BadQuery says what is wrong."""
    return settings_of(fields_of(query))


def settings_of(fields):
    """(base unit, oddsview.Settings) of a query's fields."""
    money = {name: one(fields, name, argtypes.SETTINGS[name].kind)
             for name in ("base_unit", "balance", "goal", "max_loss")}
    s = oddsview.Settings(one(fields, "progression", _progression, [1.0]),
                          money["balance"], money["goal"], money["max_loss"],
                          table=one(fields, "table", _table, ""),
                          sectors=one(fields, "sectors", argtypes.sector_list, [1]),
                          wait=one(fields, "wait", argtypes.count, 0))
    named = []

    def source(option):
        named.append(option)
        return "the page"
    problem = argtypes.amounts_problem(money["base_unit"], s.balance, s.goal, s.max_loss, s.progression, source)
    if problem:
        field = named[-1] if named[-1] in WORDS else None
        raise BadQuery(problem[0].upper() + problem[1:], field)
    return money["base_unit"], s


def estimate(unit, s):
    """The module's own estimate, as the host would show it (10000 sampled
    sessions of its offline model, about a millisecond); None without it."""
    try:
        orv = engine.load()
    except engine.EngineMissing:
        return None
    return orv.Orvanta_Percentage(unit, s.balance, s.goal, s.max_loss, "page", True)


def solve(unit, s, states):
    """The JSON object of one solved question (run in a solver's process)."""
    try:
        off, live = oddsview.exact(unit, s, max_states=states, interactive=True)
    except ValueError as exc:      # amounts outside what the chains take
        raise BadQuery(str(exc)) from None
    out = oddsview.UnitOdds(unit, estimate(unit, s), off, live, real_money(unit, s, live)).to_json()
    for_page(out)
    out["table"] = s.table or None
    out["table_max"] = s.table_max
    out["played"] = {"progression": s.progression, "sectors": s.sectors, "wait": s.wait}
    return out


def real_money(unit, s, live):
    """The real money of a session where it is solved exactly at once, else None."""
    from ..exact import money as real
    return real.of_live(unit, s.progression, s.balance, s.goal, s.max_loss, s.table_max, live,
                        interactive=True)


def for_page(row):
    """An odds row (UnitOdds.to_json) as the page takes it: without the
    distributions (thousands of entries; the card shows the figures), with
    the causes of Table Limit in the player's words."""
    from ..base import rules
    from ..exact import money as real
    row["live"].pop("final_balances", None)
    if row.get("money"):
        row["money"].pop("distribution", None)
    row["table_limit_words"] = {"floor": real.CAUSE_WORDS[rules.LOSS_FLOOR],
                                "table_max": real.CAUSE_WORDS[rules.TABLE_MAXIMUM]}
    return row


def under_sanitizer():
    """Under AddressSanitizer (the sanitizer run of the suite), whose shadow
    memory and quarantine make a cap on address space meaningless."""
    return "ASAN_OPTIONS" in os.environ or "libasan" in os.environ.get("LD_PRELOAD", "")


def _cap_memory(allowance):
    # Per process, so one solve's cap is the process's own (POSIX only; on
    # Windows the bound on states is what bounds a solve).
    if under_sanitizer():
        return
    try:
        import resource
    except ImportError:
        return
    try:
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError):
        return      # no way to know what the process holds: no cap rather than a wrong one
    limit = used + allowance
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))


def _few_arenas():
    # glibc gives each new thread a malloc arena of its own, up to eight per
    # core, and each reserves 64 MB of address space: the solver's threads
    # alone would reserve a gigabyte of the cap, and a thread that then finds
    # no memory for its thread-local data aborts the process. Two arenas do.
    if not sys.platform.startswith("linux"):
        return
    try:
        import ctypes
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    mallopt(M_ARENA_MAX, 2)


M_ARENA_MAX = -8      # glibc's malloc.h


def _capped(task, allowance, too_large, *args):
    """`task(*args)` in a solver's process, its memory capped, after the form's own requests."""
    _few_arenas()
    _cap_memory(allowance)
    if hasattr(os, "nice"):
        os.nice(5)      # the form's own requests come before a solve
    try:
        return task(*args)
    except MemoryError:
        raise BadQuery(too_large) from None


class Solvers:
    """At most SOLVERS solves at once, each in a fresh process."""

    def __init__(self, count=SOLVERS):
        self._slots = threading.BoundedSemaphore(count)
        self._count = count
        self._pool = None
        self._lock = threading.Lock()

    def _executor(self):
        with self._lock:
            if self._pool is None:
                method = "forkserver" if "forkserver" in multiprocessing.get_all_start_methods() else "spawn"
                context = multiprocessing.get_context(method)
                if method == "forkserver":
                    # Forked from a process that has the solver loaded: no import per question,
                    # and NumPy and SciPy (the real money's layers) mapped before a solve's
                    # memory is capped, BLAS held to one thread (simhost.exact.chain).
                    context.set_forkserver_preload(["simhost.formserver.odds_endpoint",
                                                    "simhost.formserver.tune_endpoint", "simhost.exact",
                                                    "simhost.exact.chain"])
                self._pool = concurrent.futures.ProcessPoolExecutor(
                    self._count, mp_context=context, max_tasks_per_child=1)
            return self._pool

    def answer(self, query):
        """The JSON object for a query; BadQuery, or Busy when every solver is taken."""
        unit, s = settings(query)       # a bad question costs no solver
        return self.run(solve, (unit, s, STATES), SOLVE_SECONDS, SOLVE_MEMORY,
                        ("working out the odds of these settings took too long",
                         "the odds of these settings could not be worked out here",
                         "these settings need more memory than one question may take; "
                         "a larger base unit or smaller amounts make the chain smaller"))

    def run(self, task, args, seconds, memory, failures):
        """`task(*args)` on a free solver, given up after `seconds`, its memory
        capped at `memory` bytes more than a solver starts with; Busy when
        every solver is taken, Failed with one of `failures` (too slow,
        process lost) when its process ends without an answer, BadQuery with
        the third when the task needs more memory."""
        if not self._slots.acquire(blocking=False):
            raise Busy()
        try:
            future = self._executor().submit(_capped, task, memory, failures[2], *args)
            try:
                return future.result(timeout=seconds)
            except concurrent.futures.TimeoutError:
                # Past every bound of the solve itself: its process is ended,
                # not left to hold a solver and its memory.
                self._reset(kill=True)
                raise Failed(failures[0]) from None
            except concurrent.futures.process.BrokenProcessPool:
                self._reset()
                raise Failed(failures[1]) from None
            except BadQuery:
                raise
            except Exception as exc:
                # Whatever else ended the task (a library that could not be
                # loaded under the cap, say) is an answer, not a dropped connection.
                raise Failed(failures[1]) from exc
        finally:
            self._slots.release()

    def _reset(self, kill=False):
        with self._lock:
            pool, self._pool = self._pool, None
        if pool is None:
            return
        if kill:
            # The executor has no public way to end a running task's process.
            for process in list(getattr(pool, "_processes", {}).values()):
                process.terminate()
        pool.shutdown(wait=False, cancel_futures=True)

    def close(self):
        with self._lock:
            pool, self._pool = self._pool, None
        if pool is not None:
            pool.shutdown(wait=True, cancel_futures=True)

