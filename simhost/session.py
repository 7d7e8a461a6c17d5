"""One played session at the simulated table, and what it left behind."""
import contextlib
import os
import time as real_time
from dataclasses import dataclass, field

from . import engine, livegraph
from .clock import RealClock, VirtualClock
from .host import SimHost
from .mail import Mailer
from .storage import Store
from .tables import REALTIME_PACE, TABLES, to_amount
from .wheel import neighbours

VERSION = "simhost-1"          # the host's version value, passed back by the strategy
SECTION = 13                   # pockets the table covers per wheel click
SECTOR = 11                    # pockets the strategy counts as a hit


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
    form_appdata: str = None


@dataclass
class SessionResult:
    options: PlayOptions
    host: SimHost
    table: object
    record: list = None
    session_id: int = None
    db_path: str = None
    delivery: object = None
    png_path: str = None
    spins: list = None
    balances: list = None
    elapsed: float = 0.0
    error: BaseException = None
    played: tuple = None     # the settings the strategy's intake took from the form

    @property
    def settings(self):
        """(sectors, progression, wait) of the session."""
        if self.played is not None:
            return self.played
        o = self.options
        return list(o.sectors), list(o.progression), o.wait

    @property
    def strategy_balance(self):
        return self.record[6] if self.record else None

    @property
    def table_balance(self):
        return self.table.balance

    def bet_rounds(self):
        return [r for r in self.table.rounds if r.settled and r.number_stake()]

    def edge_hits(self):
        """Bets won on a pocket the table covered beyond the strategy's 11."""
        out = []
        for r in self.bet_rounds():
            if edge_hit(r.covered(), r.result):
                out.append(r)
        return out


def edge_hit(covered, result):
    """The ball landed on one of a 13-pocket section's two outer pockets."""
    if len(covered) != SECTION or result not in covered:
        return False
    centre = covered[SECTION // 2]
    return tuple(covered) == neighbours(centre, SECTION) and result not in neighbours(centre, SECTOR)


def run(opts):
    orv = engine.load()
    data = os.path.abspath(opts.data_dir)
    clock = RealClock() if opts.realtime else VirtualClock()
    specs = dict(TABLES)
    if opts.realtime:
        specs = {k: _paced(v) for k, v in specs.items()}
    say = opts.say or (lambda text: None)
    on_event = _live_events(say, opts) if opts.realtime else None
    holder = {}
    store = Store(os.path.join(data, "orvanta.db"), context=lambda: dict(
        table_name=opts.table, currency=opts.currency, seed=opts.seed,
        table_balance=holder["table"].balance), ledger=lambda: _ledger(holder["table"]))
    mailer = Mailer(os.path.join(data, "outbox"), opts.smtp)
    host = SimHost(clock, store, mailer, seed=opts.seed, bankroll=opts.balance,
                   results=opts.results, light=opts.light, max_spins=opts.max_spins, say=say,
                   on_event=on_event, specs=specs)
    table = holder["table"] = host.table(opts.table)
    graph_opts = livegraph.GraphOptions(
        png_path=lambda: os.path.join(data, "graphs", _graph_name(store)),
        goal=opts.goal, max_loss=opts.max_loss, currency=opts.currency,
        show=opts.live_stats, subtitle=lambda: _subtitle(opts, table, store),
        table_series=lambda: _table_series(table))
    result = SessionResult(opts, host, table, db_path=store.path)
    names = dict(Rotamo=host.module(), Live_Graph=livegraph.make_module(graph_opts))
    if not opts.realtime:
        names["time"] = clock
    number = [list(opts.sectors), list(opts.progression), opts.wait]
    if opts.form_appdata is not None:
        number = 0
        names["process_orvanta_data"] = _recorded(orv.process_orvanta_data, result)
    started = real_time.perf_counter()
    try:
        with engine.patched(orv, **names), _environment("APPDATA", opts.form_appdata):
            orv.Orvanta_Strategy(
                opts.casino, opts.table, opts.currency, opts.base_unit, opts.balance,
                opts.goal, opts.max_loss, number, opts.to_addr, VERSION, bool(opts.graph or opts.live_stats))
    except Exception as exc:     # reported in the summary; the table's state stays readable
        result.error = exc
    result.elapsed = real_time.perf_counter() - started
    result.session_id = store.last_id
    if store.last_id is not None:
        result.spins, result.balances = store.series(store.last_id)
        result.record = store.last_record
    result.delivery = mailer.sent[-1] if mailer.sent else None
    windows = [w for w in graph_opts.windows if w.png_path]
    result.png_path = windows[-1].png_path if windows else None
    return result


def _recorded(parse, result):
    """The strategy's own parser, noting what it gave the intake."""
    def process_orvanta_data(data):
        triple = parse(data)
        sectors, progression, wait = triple
        result.played = (list(sectors), list(progression), wait)
        return triple
    return process_orvanta_data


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


def _subtitle(opts, table, store):
    text = f"table {opts.table} ({table.spec.title}), seed {opts.seed}"
    rec = store.last_record
    if rec:
        text += f"  |  {rec[7]}, final balance {rec[6]:,.2f} {opts.currency} after {sum(r.settled for r in table.rounds)} spins"
    return text


def _table_series(table):
    done = [r for r in table.rounds if r.settled]
    return [0] + [r.number for r in done], [to_amount(table.start_bankroll)] + [to_amount(r.balance) for r in done]


def _ledger(table):
    return [(r.number, r.result, to_amount(r.staked), to_amount(r.returned), to_amount(r.balance),
             list(r.covered())) for r in table.rounds if r.settled]


def _paced(spec):
    import dataclasses
    return dataclasses.replace(spec, **REALTIME_PACE)


def _graph_name(store):
    if store.last_id is not None:
        return f"session-{store.last_id}.png"
    return f"session-{real_time.strftime('%Y%m%d-%H%M%S')}.png"


def _live_events(say, opts):
    def event(kind, **info):
        if kind == "result":
            r = info["round"]
            stake = to_amount(r.staked)
            line = f"spin {r.number:>4}: {r.result:>2}"
            if r.staked:
                line += f"   staked {stake:.2f}, paid {to_amount(r.returned):.2f}"
            say(f"{line}   table balance {to_amount(r.balance):.2f} {opts.currency}")
        elif kind == "rejected":
            say(f"   table refused {info['action']}: {info['reason']}")
    return event
