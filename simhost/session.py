"""One played session at the simulated table, and what it left behind.

Data flows one way: the strategy plays against the simulated host, the host
collects what the strategy hands over at the end, and `run` then builds one
`SessionResult` from that and writes the record, the report and the picture
from the result.
"""
import contextlib
import dataclasses
import json
import os
import sqlite3
import time as real_time
from dataclasses import dataclass, field

from . import engine, livegraph, locations, outcome, tracker
from .clock import RealClock, VirtualClock
from .host import SimHost
from .mail import Mailer, ReportRequest
from .storage import Record, Store
from .table import TableClosed
from .formatting import money
from .tables import REALTIME_PACE, TABLES, to_amount
from .wheel import neighbours

VERSION = "simhost-1"          # the host's version value, passed back by the strategy
SECTION = 13                   # pockets the table covers per wheel click
SECTOR = 11                    # pockets the strategy counts as a hit
# The outcomes the host records for a session the strategy never ended.
INTERRUPTED = outcome.NAMES["interrupted"]    # the player stopped it
TABLE_CLOSED = outcome.NAMES["closed"]        # the table closed at its spin limit


@dataclass
class PlayOptions:
    sectors: list = field(default_factory=lambda: [1])
    progression: list = field(default_factory=lambda: [1.0])
    wait: int = 0
    base_unit: float = 0.1
    balance: float = 100.0
    goal: float = 20.0
    max_loss: float = 50.0
    table: str = "classic"
    casino: str = "Simulated"
    currency: str = "EUR"
    seed: int = None
    realtime: bool = False
    live_stats: bool = False
    graph: bool = True
    data_dir: str = "."
    to_addr: str = "player@example.com"
    smtp: object = None
    max_spins: int = 100000
    results: list = field(default_factory=list)   # scripted results, for tests
    light: list = field(default_factory=list)     # scripted is_light answers, then False
    say: object = None                            # where the host's voice and events go
    # Start the session as the host does from its form: with `number` 0, so the
    # strategy reads (and empties) form_data.txt under this APPDATA folder.
    # `sectors`, `progression` and `wait` are then what the strategy's own
    # parser makes of the form found there.
    form_appdata: str = None
    odds: object = None           # oddsview.UnitOdds of these settings, worked out before the session
    # The table's pace: "realtime" (short windows, to watch) or "table". None
    # follows `realtime`; a replay plays a realtime session's pace on the
    # virtual clock.
    pace: str = None
    view: object = None            # the live view of a realtime session: gets the table's events

    @property
    def played_pace(self):
        return self.pace or ("realtime" if self.realtime else "table")


@dataclass
class SessionResult:
    """Everything a session left, in one place."""
    options: PlayOptions
    settings: tuple                 # (sectors, progression, wait) of the session
    table: object                   # the SimTable: its balance, ledger and refusals
    plans: object                   # the host's PlanBook: bets and chip plans
    host: object
    record: object = None           # storage.Record handed to save_data, or None
    spins: list = None              # the balance graph handed to save_balance
    balances: list = None
    report: object = None           # mail.ReportRequest handed to send_email
    window: object = None           # the statistics window, if the strategy ran it
    opened: object = None           # the window the strategy opened, even if it never ran it
    elapsed: float = 0.0
    error: BaseException = None     # why the strategy's call ended early
    db_path: str = None
    session_id: int = None
    delivery: object = None         # mail.Delivery of the report
    png_path: str = None
    headline: str = None            # the outcome with its reason, in the player's words
    interrupted: bool = False       # the player stopped it (Ctrl+C): recorded with what was played
    odds: object = None             # the exact odds of the settings played (oddsview.UnitOdds)
    problems: list = field(default_factory=list)   # what could not be written, one line each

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
        return [r for r in self.table.ledger if r.number_stake]

    def edge_hits(self):
        """Bets won on a pocket the table covered beyond the strategy's 11."""
        return [r for r in self.bet_rounds() if edge_hit(r.covered, r.result)]


def edge_hit(covered, result):
    """The ball landed on one of a 13-pocket section's two outer pockets."""
    if len(covered) != SECTION or result not in covered:
        return False
    centre = covered[SECTION // 2]
    return tuple(covered) == neighbours(centre, SECTION) and result not in neighbours(centre, SECTOR)


def run(opts):
    """Play one session; returns its SessionResult with the record, report and picture written."""
    result = play(opts)
    result.headline = headline(result)
    if result.record is not None:
        write_out(result)
    return result


def play(opts):
    """Play one session and collect what it left; writes nothing."""
    orv = engine.load()
    clock = RealClock() if opts.realtime else VirtualClock()
    kinds = dict(TABLES)
    if opts.played_pace == "realtime":
        kinds = {k: dataclasses.replace(v, **REALTIME_PACE) for k, v in kinds.items()}
    say = opts.say or (lambda text: None)
    host = SimHost(clock, seed=opts.seed, bankroll=opts.balance, results=opts.results,
                   light=opts.light, max_spins=opts.max_spins, say=say,
                   on_event=opts.view.event if opts.view is not None else None, kinds=kinds)
    table = host.table(opts.table)
    graph = livegraph.GraphOptions(goal=opts.goal, max_loss=opts.max_loss, currency=opts.currency,
                                   show=opts.live_stats, on_run=host.collected.window_run,
                                   on_open=host.collected.window_open)
    names = dict(Rotamo=host.module(), Live_Graph=livegraph.make_module(graph))
    if not opts.realtime:
        names["time"] = clock
    settings = (list(opts.sectors), list(opts.progression), opts.wait)
    number = 0 if opts.form_appdata is not None else list(settings)
    error, interrupted = None, False
    started = real_time.perf_counter()
    table_started = clock.time()
    try:
        with engine.patched(orv, **names), _environment("APPDATA", opts.form_appdata), \
                (opts.view or contextlib.nullcontext()):
            orv.Orvanta_Strategy(
                opts.casino, opts.table, opts.currency, opts.base_unit, opts.balance,
                opts.goal, opts.max_loss, number, opts.to_addr, VERSION, bool(opts.graph or opts.live_stats))
    except Exception as exc:     # reported in the summary; the table's state stays readable
        error = exc
    except KeyboardInterrupt:
        interrupted = True
    elapsed = real_time.perf_counter() - started
    left = host.collected
    result = SessionResult(opts, settings, table, host.plans, host, record=left.record,
                           spins=left.spins, balances=left.balances, report=left.report,
                           window=left.window, opened=left.opened, elapsed=elapsed, error=error,
                           interrupted=interrupted,
                           odds=opts.odds)
    if interrupted:
        _as_unfinished(result, host, clock.time() - table_started, INTERRUPTED)
    elif result.closed and result.record is None:
        _as_unfinished(result, host, clock.time() - table_started, TABLE_CLOSED)
    return result


def _as_unfinished(result, host, seconds, name):
    """What a session the strategy never ended leaves (the player stopped it,
    or the table closed): its record, balance graph and report are made here
    from the results the table settled, followed through the strategy's own
    rules, so that it can be looked at, compared and replayed like any other."""
    o = result.options
    follow = tracker.Tracker(*result.settings, o.base_unit, o.balance, o.goal, o.max_loss,
                             to_amount(result.table.kind.max_number))
    for r in result.table.ledger.results():
        if follow.ended:
            break
        follow.spin(r)
    result.spins, result.balances = follow.series()
    total = host.format_time(int(seconds))
    date = real_time.strftime("%d/%m/%Y")
    result.record = Record(date, o.casino, "Orvanta", o.base_unit, round(o.balance, 2), round(o.goal, 2),
                           follow.balance, name, total)
    result.report = ReportRequest(o.casino, o.table, o.to_addr, name, o.currency, o.base_unit,
                                  round(o.balance, 2), follow.balance, round(o.goal, 2), total, "Orvanta")
    result.window = host.collected.opened
    if result.window is not None:
        # The closing point, as the strategy draws it at its own end.
        result.window.update_graph(result.window.label, list(result.spins), list(result.balances), 0)


def write_out(result):
    """Write the record, the report and the picture of a finished session.

    Each is written even when another fails, so that one full disk or damaged
    database does not take the others with it; failures go to `problems`.
    """
    opts = result.options
    store = Store(locations.database_path(opts.data_dir))
    result.db_path = store.path
    try:
        result.session_id = store.save_session(
            result.record, result.spins or [], result.balances or [],
            context=record_context(result),
            rounds=_ledger_rows(result.table))
    except (OSError, sqlite3.Error) as exc:
        result.problems.append(f"the record could not be saved in {store.path}: {exc}")
    # The picture first: the report carries it.
    if result.window is not None:
        _write_picture(result, result.window)
    if result.report is not None:
        try:
            result.delivery = Mailer(locations.outbox_dir(opts.data_dir), opts.smtp).deliver(
                result.report, **report_facts(result))
        except OSError as exc:
            result.problems.append(f"the report could not be written: {exc}")
    return result


def _write_picture(result, window):
    from . import picture    # matplotlib only for a session that draws
    data = result.options.data_dir
    if result.session_id is not None:
        path = locations.picture_path(data, result.session_id)
    else:
        # No record to name it after: a time stamp, never one an earlier picture has.
        stamp = real_time.strftime("%Y%m%d-%H%M%S")
        path = locations.picture_path(data, stamp)
        n = 1
        while os.path.exists(path):
            n += 1
            path = locations.picture_path(data, f"{stamp}-{n}")
    try:
        result.png_path = picture.write_png(path, frame(result, window))
    except OSError as exc:
        result.problems.append(f"the picture could not be written: {exc}")


def record_context(result):
    """The host's columns of the record: where and how it was played, every
    setting needed to play it again, and the exact odds of those settings."""
    o = result.options
    sectors, progression, wait = tracker.normalised(*result.settings)
    status = "interrupted" if result.interrupted else "stopped" if result.error is not None else "finished"
    out = dict(table_name=o.table, currency=o.currency, seed=o.seed, table_balance=result.table_balance,
               status=status, sectors=json.dumps(sectors), progression=json.dumps(progression), wait=wait,
               max_loss=o.max_loss, balance_given=o.balance, base_unit_played=round(o.base_unit, 2), max_spins=o.max_spins or 0,
               pace=o.played_pace, settings_from="form" if o.form_appdata is not None else "options")
    live = getattr(result.odds, "live", result.odds)
    if live is not None and live.solved and live.outcomes:
        out.update(p_won=live.outcomes["Won"], p_lost=live.outcomes["Lost"], p_tied=live.outcomes["Tied"],
                   p_table_limit=live.outcomes["Table Limit"], p_never=live.never,
                   expected_balance=live.expected_balance, odds_states=live.states)
    return out


def headline(result):
    """The outcome with its reason, from what the session left; None when it broke off for another reason."""
    o = result.options
    limits = outcome.Limits.of(o.balance, o.goal, o.max_loss, to_amount(result.table.kind.max_number))
    results = result.table.ledger.results()
    if result.interrupted:
        return outcome.explain(None, result.settings, o.base_unit, limits, results,
                               unfinished_kind="interrupted", spins=len(results))
    if result.closed:
        # The table closed on opening the next spin: the last one dealt was never read.
        return outcome.explain(None, result.settings, o.base_unit, limits, results[:-1],
                               unfinished_kind="closed", spins=len(results))
    if result.record is not None:
        return outcome.explain(result.record.outcome, result.settings, o.base_unit, limits, results,
                               booked_balance=result.record.balance)
    return None


def settings_line(result):
    o = result.options
    sectors, progression, wait = result.settings
    return (f"sectors {', '.join(map(str, sectors))}; progression {', '.join(f'{m:g}' for m in progression)}; "
            f"wait {wait}; base unit {money(o.base_unit)}; balance {money(o.balance)}, goal {money(o.goal)}, "
            f"loss limit {money(o.max_loss)}; seed {o.seed}")


def frame(result, w):
    """What the session's picture of window `w` shows."""
    from . import picture
    o = result.options
    return picture.Frame(
        list(w.spins), list(w.balances), list(w.stakes), w.initial_balance, o.goal, o.max_loss, o.currency,
        title=f"Orvanta at table {o.table} ({result.table.kind.title}), {o.casino} casino",
        headline=result.headline or "", settings=settings_line(result), table_series=result.table.series())


def report_facts(result):
    """What the report adds to the strategy's send_email arguments."""
    o = result.options
    return dict(headline=result.headline, max_loss=o.max_loss, table_balance=result.table_balance,
                settings=result.settings, table_title=result.table.kind.title, seed=o.seed,
                spins=result.table.spins, bets=result.plans.settled(result.table.spins), picture=result.png_path,
                odds=_odds_items(result))


def _odds_items(result):
    from .odds import money as real      # the report's lines on the real money
    return real.report_items(result.odds, result.options.currency)


def _ledger_rows(table):
    results, staked, returned, balances, covered = table.ledger.columns()
    # A long session repeats few amounts: each is converted once.
    amounts = {}

    def amount(cents):
        value = amounts.get(cents)
        if value is None:
            value = amounts[cents] = to_amount(cents)
        return value
    # Made as they are stored, never all held at once.
    return ((n, res, amount(st), amount(rt), amount(bal), cov)
            for n, res, st, rt, bal, cov in zip(range(1, len(results) + 1), results, staked, returned,
                                                balances, covered))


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
