"""One played session at the simulated table, and what it left behind.

Data flows one way: frozen `Settings` (what the player chose) and `Wiring`
(where the output goes) go in; the strategy plays against the simulated host,
the host collects what the strategy hands over at the end, and `play` builds
one frozen `SessionResult` from that. `write_out` then writes the record, the
report and the picture from the result and returns what it wrote as its own
value (`Written`).
"""
import contextlib
import dataclasses
import json
import os
import sqlite3
import time as real_time
from dataclasses import dataclass
from typing import NamedTuple

from ..host import engine, livegraph
from ..base import locations, rules
from . import outcome, tracker
from ..casino.clock import RealClock, VirtualClock
from ..host.operations import Script, SimHost
from .settings import DEFAULTS, Settings, Wiring  # noqa: F401  (the session's own names)
from ..records.mail import Mailer, ReportRequest
from ..records.storage import Books, Record, Store
from ..casino.table import TableClosed
from ..base.formatting import money
from ..casino.catalogue import REALTIME_PACE, TABLES, to_amount
from ..base.wheel import neighbours

VERSION = "simhost-1"          # the host's version value, passed back by the strategy
# The outcomes the host records for a session the strategy never ended.
INTERRUPTED = outcome.NAMES["interrupted"]    # the player stopped it
TABLE_CLOSED = outcome.NAMES["closed"]        # the table closed at its spin limit


@dataclass(frozen=True)
class SessionResult:
    """Everything a session left, in one place."""
    options: Settings
    settings: tuple                 # (sectors, progression, wait) of the session
    table: object                   # the SimTable: its balance, ledger and refusals
    plans: object                   # the host's PlanBook: bets and chip plans
    host: object
    record: object = None           # storage.Record handed to save_data (or made for an unfinished session)
    spins: list = None              # the balance graph handed to save_balance
    balances: list = None
    report: object = None           # mail.ReportRequest handed to send_email
    window: object = None           # the statistics window, if the strategy ran it
    opened: object = None           # the window the strategy opened, even if it never ran it
    elapsed: float = 0.0
    error: BaseException = None     # why the strategy's call ended early
    headline: str = None            # the outcome with its reason, in the player's words
    interrupted: bool = False       # the player stopped it (Ctrl+C, or a signal): recorded with what was played
    signal: int = None              # the signal that stopped it, when not Ctrl+C
    odds: object = None             # the exact odds of the settings played (oddsview.UnitOdds)
    wiring: Wiring = Wiring()
    form: bool = False              # the strategy read its settings from the saved form
    reading: object = None          # outcome.Reading of a session the strategy never ended

    @property
    def strategy_balance(self):
        return self.record.balance if self.record else None

    @property
    def closed(self):
        """The table closed at its spin limit before the strategy reached a stop."""
        return isinstance(self.error, TableClosed)

    @property
    def table_balance(self):
        if self.interrupted:
            # Chips on a spin that was never dealt are not the table's result.
            settled = self.table.ledger.balances()
            return to_amount(settled[-1]) if len(settled) else to_amount(self.table.start_bankroll)
        return self.table.balance

    def bet_rounds(self):
        """Settled spins on which the table held chips on numbers."""
        return self.table.ledger.on_numbers()

    def edge_hits(self):
        """Bets won on a pocket the table covered beyond the strategy's 11."""
        return [r for r in self.bet_rounds() if edge_hit(r.covered, r.result)]


@dataclass(frozen=True)
class Written:
    """What writing a session out left: where each part went, and what failed."""
    db_path: str = None
    session_id: int = None
    delivery: object = None         # mail.Delivery of the report
    png_path: str = None
    problems: tuple = ()            # what could not be written, one line each


class Played(NamedTuple):
    result: SessionResult
    written: Written


def edge_hit(covered, result):
    """The ball landed on one of a 13-pocket section's two outer pockets."""
    if len(covered) != rules.SECTION or result not in covered:
        return False
    centre = covered[rules.SECTION // 2]
    return tuple(covered) == neighbours(centre, rules.SECTION) and result not in neighbours(centre, rules.SECTOR)


def run(settings, wiring=Wiring(), *, odds=None, script=None):
    """Play one session and write its record, report and picture; returns Played(result, written)."""
    result = play(settings, wiring, odds=odds, script=script)
    written = write_out(result) if result.record is not None else Written()
    return Played(result, written)


def play(settings, wiring=Wiring(), *, odds=None, script=None):
    """Play one session and collect what it left; writes nothing.

    `odds` are the exact odds worked out before the session, kept with its
    record; `script` (host.Script) deals fixed results, for tests."""
    o = settings
    script = script or Script()
    orv = engine.load()
    clock = RealClock() if o.realtime else VirtualClock()
    kinds = dict(TABLES)
    if o.played_pace == "realtime":
        kinds = {k: dataclasses.replace(v, **REALTIME_PACE) for k, v in kinds.items()}
    say = wiring.say or (lambda text: None)
    view = wiring.view
    host = SimHost(clock, seed=o.seed, bankroll=o.balance, results=script.results,
                   light=script.light, max_spins=o.max_spins, say=say,
                   on_event=view.event if view is not None else None, kinds=kinds)
    table = host.table(o.table)
    graph = livegraph.GraphOptions(goal=o.goal, max_loss=o.max_loss, currency=o.currency,
                                   show=o.live_stats, on_run=host.collected.window_run,
                                   on_open=host.collected.window_open)
    names = dict(Rotamo=host.module(), Live_Graph=livegraph.make_module(graph))
    if not o.realtime:
        names["time"] = clock
    triple = o.triple
    number = 0 if wiring.form_appdata is not None else list(triple)
    error, interrupted, signum = None, False, None
    started = real_time.perf_counter()
    table_started = clock.time()
    try:
        with engine.patched(orv, **names), _environment("APPDATA", wiring.form_appdata), \
                (view or contextlib.nullcontext()):
            orv.Orvanta_Strategy(
                o.casino, o.table, o.currency, o.base_unit, o.balance,
                o.goal, o.max_loss, number, o.to_addr, VERSION, bool(o.graph or o.live_stats))
    except Exception as exc:     # reported in the summary; the table's state stays readable
        error = exc
    except KeyboardInterrupt as exc:
        interrupted, signum = True, getattr(exc, "signum", None)
    elapsed = real_time.perf_counter() - started
    left = host.collected
    parts = dict(options=o, settings=triple, table=table, plans=host.plans, host=host, record=left.record,
                 spins=left.spins, balances=left.balances, report=left.report, window=left.window,
                 opened=left.opened, elapsed=elapsed, error=error, interrupted=interrupted, signal=signum,
                 odds=odds, wiring=wiring, form=wiring.form_appdata is not None)
    if interrupted:
        parts.update(_unfinished(o, triple, table, host, clock.time() - table_started, INTERRUPTED))
    elif isinstance(error, TableClosed) and left.record is None:
        parts.update(_unfinished(o, triple, table, host, clock.time() - table_started, TABLE_CLOSED))
    result = SessionResult(**parts)
    return dataclasses.replace(result, headline=headline(result))


def _unfinished(o, triple, table, host, seconds, name):
    """What a session the strategy never ended leaves (the player stopped it,
    or the table closed): its record, balance graph and report are made here
    from the results the table settled, followed through the strategy's own
    rules, so that it can be looked at, compared and replayed like any other."""
    follow = outcome.read(triple, o.base_unit, _limits(o, table), table.ledger.results(),
                          closed=name == TABLE_CLOSED)
    spins, balances = follow.spins, follow.balances
    total = host.format_time(int(seconds))
    date = real_time.strftime("%d/%m/%Y")
    m = o.money
    record = Record(date, o.casino, "Orvanta", o.base_unit, m.initial_balance, m.goal,
                    follow.balance, name, total)
    report = ReportRequest(o.casino, o.table, o.to_addr, name, o.currency, o.base_unit,
                           m.initial_balance, follow.balance, m.goal, total, "Orvanta")
    window = host.collected.opened
    if window is not None:
        # The closing point, as the strategy draws it at its own end.
        window.update_graph(window.label, list(spins), list(balances), 0)
    return dict(spins=spins, balances=balances, record=record, report=report, window=window,
                reading=follow)


def write_out(result):
    """Write the record, the report and the picture of a finished session;
    returns what was written.

    Each is written even when another fails, so that one full disk or damaged
    database does not take the others with it; failures go to `problems`.
    """
    data = result.wiring.data_dir
    problems = []
    store = Store(locations.database_path(data))
    session_id = None
    try:
        session_id = store.save_session(
            result.record, result.spins or [], result.balances or [],
            context=record_context(result),
            rounds=lambda: _ledger_books(result.table),
            to_write=[k for k, v in (("picture", result.window), ("report", result.report)) if v is not None])
    except (OSError, sqlite3.Error) as exc:
        problems.append(f"the record could not be saved in {store.path}: {exc}")
    png_path = delivery = None

    def noted():
        # What reached the disk, for `history`: a write-out cut short keeps its word in the record.
        if session_id is None:
            return
        written = [k for k, v in (("picture", png_path), ("report", delivery)) if v is not None]
        try:
            store.mark_written(session_id, written)
        except (OSError, sqlite3.Error) as exc:
            problems.append(f"the record could not note what was written: {exc}")
    # The picture first: the report carries it.
    if result.window is not None:
        png_path, problem = _write_picture(result, result.window, session_id)
        problems += [problem] if problem else []
        noted()
    if result.report is not None:
        try:
            delivery = Mailer(locations.outbox_dir(data), result.wiring.smtp).deliver(
                result.report, **report_facts(result, png_path))
        except OSError as exc:
            problems.append(f"the report could not be written: {exc}")
        noted()
    return Written(store.path, session_id, delivery, png_path, tuple(problems))


def _write_picture(result, window, session_id):
    """Draws the session's picture; returns (its path, None) or (None, the problem)."""
    from ..records import picture    # matplotlib only for a session that draws
    data = result.wiring.data_dir
    try:
        if session_id is not None:
            path = picture.write_png(locations.picture_path(data, session_id), frame(result, window))
        else:
            # No record to name it after: a time stamp, never one another picture has.
            stamp = real_time.strftime("%Y%m%d-%H%M%S")
            folder = os.path.dirname(locations.picture_path(data, stamp))
            path = picture.write_new_png(
                folder, lambda n: os.path.basename(locations.picture_path(data, stamp if n == 1 else f"{stamp}-{n}")),
                frame(result, window))
        return path, None
    except OSError as exc:
        return None, f"the picture could not be written: {exc}"


def record_context(result):
    """The host's columns of the record: where and how it was played, every
    setting needed to play it again, and the exact odds of those settings."""
    o = result.options
    sectors, progression, wait = tracker.normalised(*result.settings)
    status = "interrupted" if result.interrupted else "stopped" if result.error is not None else "finished"
    out = dict(table_name=o.table, currency=o.currency, seed=o.seed, table_balance=result.table_balance,
               status=status, sectors=json.dumps(sectors), progression=json.dumps(progression), wait=wait,
               max_loss=o.max_loss, balance_given=o.balance,
               base_unit_played=rules.step(o.base_unit, 1.0).per_number, max_spins=o.max_spins or 0,
               pace=o.played_pace, settings_from="form" if result.form else "options")
    live = getattr(result.odds, "live", result.odds)
    if live is not None and live.solved and live.outcomes:
        out.update(p_won=live.outcomes["Won"], p_lost=live.outcomes["Lost"], p_tied=live.outcomes["Tied"],
                   p_table_limit=live.outcomes["Table Limit"], p_never=live.never,
                   expected_balance=live.expected_balance, odds_states=live.states)
    return out


def headline(result):
    """The outcome with its reason, from what the session left; None when it broke off for another reason."""
    o = result.options
    limits = _limits(o, result.table)
    results = result.table.ledger.results()
    if result.interrupted:
        return outcome.explain(None, result.settings, o.base_unit, limits, results,
                               unfinished_kind="interrupted", spins=len(results), reading=result.reading)
    if result.closed:
        # The table closed on opening the next spin: the last one dealt was never read.
        return outcome.explain(None, result.settings, o.base_unit, limits, results,
                               unfinished_kind="closed", spins=len(results), reading=result.reading)
    if result.record is not None:
        return outcome.explain(result.record.outcome, result.settings, o.base_unit, limits, results,
                               booked_balance=result.record.balance)
    return None


def _limits(o, table):
    """The money of settings `o` as the strategy keeps it, and `table`'s most on one number."""
    return outcome.Limits.of(o.balance, o.goal, o.max_loss, to_amount(table.kind.max_number))


def settings_line(result):
    o = result.options
    sectors, progression, wait = result.settings
    return (f"sectors {', '.join(map(str, sectors))}; progression {', '.join(f'{m:g}' for m in progression)}; "
            f"wait {wait}; base unit {money(o.base_unit)}; balance {money(o.balance)}, goal {money(o.goal)}, "
            f"loss limit {money(o.max_loss)}; seed {o.seed}")


def frame(result, w):
    """What the session's picture of window `w` shows."""
    from ..records import picture
    o = result.options
    return picture.Frame(
        list(w.spins), list(w.balances), list(w.stakes), w.initial_balance, o.goal, o.max_loss, o.currency,
        title=f"Orvanta at table {o.table} ({result.table.kind.title}), {o.casino} casino",
        headline=result.headline or "", settings=settings_line(result), table_series=result.table.series(),
        booked_bets=result.plans.settled(result.table.spins))


def report_facts(result, picture=None):
    """What the report adds to the strategy's send_email arguments."""
    o = result.options
    return dict(headline=result.headline, max_loss=o.max_loss, table_balance=result.table_balance,
                settings=result.settings, table_title=result.table.kind.title, seed=o.seed,
                spins=result.table.spins, bets=result.plans.settled(result.table.spins), picture=picture,
                odds=odds_lines(result), table_differs=table_differs(result))


def odds_lines(result):
    """The exact odds as `play` printed them before the session, or ()."""
    if result.odds is None or getattr(result.odds, "live", None) is None:
        return ()
    from ..exact import view as oddsview
    return tuple(oddsview.describe_live(result.odds, result.options.currency, result.options.balance))


def table_differs(result):
    """One sentence on why the table's balance is not the booked one, or None."""
    from .tablemoney import why_table_differs
    return why_table_differs(result)


def _ledger_books(table):
    """The table's books as the store keeps them, column by column: the spin
    numbers as a range, the rest in machine arrays; each distinct amount
    converted once."""
    results, staked, returned, balances, covered, sets = table.ledger.books(to_amount)
    return Books(range(1, len(results) + 1), results, staked, returned, balances, covered, sets)


@contextlib.contextmanager
def _environment(name, value):
    """The strategy reads APPDATA from the environment: set it for the session only."""
    if value is None:
        yield
        return
    before = os.environ.get(name)
    os.environ[name] = value
    try:
        yield
    finally:
        if before is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = before
