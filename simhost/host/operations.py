"""The simulated host: every operation the strategy asks of `Rotamo`.

`SimHost.module()` gives a module object carrying those operations, set as
`Orvanta.Rotamo` for a session; no `Rotamo` file is ever installed that
could shadow a real host. What the strategy hands over at the end (graph
data, record, report) is kept in the host's `collected`, for the session
to write out afterwards.
"""
import functools
import types
from dataclasses import dataclass

from ..casino.compiled import Host
from ..casino import catalogue as T
from .collected import Collected
from ..casino.plans import PlanBook
from ..casino.table import SimTable

OPERATIONS = (
    "is_light", "mute", "speak_message", "adjust_length_section", "can_I_bet",
    "bet_time_closed", "result_check", "get_base_units", "max_bets",
    "optimize_bet_placement", "find_best_combination", "click_at_base_unit",
    "click_on_the_wheel", "click_at_double", "click_on_black", "click_at_undo",
    "format_time", "save_balance", "save_data", "send_email",
)

MESSAGE = "Please switch the casino page to dark mode so the table can be read."


@dataclass(frozen=True)
class Script:
    """Fixed answers of the simulated host, for tests: the results it deals
    first (then the wheel's), and its is_light answers (then False)."""
    results: tuple = ()
    light: tuple = ()


class SimHost(Host):
    def __init__(self, clock, seed=None, bankroll=0.0, results=(), light=(), max_spins=None,
                 say=None, on_event=None, kinds=None):
        self.clock = clock
        self.seed = seed
        self.bankroll = bankroll
        self.results = list(results)
        self.light = list(light)         # scripted is_light answers, then False
        self.max_spins = max_spins
        self.say = say or (lambda text: None)
        self.on_event = on_event
        self.kinds = dict(T.TABLES if kinds is None else kinds)
        self.tables = _Tables(self._open_table)
        self.muted = False
        self.spoken = []
        self.plans = PlanBook()
        self.collected = Collected()
        self._setup(self.tables, self.plans)

    def table(self, name):
        return self.tables[name]

    def _open_table(self, name):
        if name not in self.kinds:
            raise ValueError(f"no table {name!r} at this casino (tables: {', '.join(self.kinds)})")
        return SimTable(self.kinds[name], self.clock, seed=self.seed, bankroll=self.bankroll,
                        results=self.results, max_spins=self.max_spins, on_event=self.on_event)

    def module(self):
        module = types.ModuleType("Rotamo", "Simulated roulette host")
        for name in OPERATIONS:
            setattr(module, name, getattr(self, name))
        module.host = self
        return module

    # --- screen and voice ----------------------------------------------------
    def is_light(self, casino, table):
        return self.light.pop(0) if self.light else False

    def mute(self, casino, table):
        self.muted = True
        self.say("(host muted)")

    def speak_message(self):
        self.spoken.append(self.clock.time())
        self.say(f"(voice) {MESSAGE}")

    def adjust_length_section(self, casino, table, length):
        self.tables[table].section_length = int(length)

    # --- the table's clock, chips and plans ------------------------------------
    # can_I_bet, bet_time_closed, result_check, get_base_units, max_bets,
    # optimize_bet_placement, find_best_combination, click_at_base_unit,
    # click_on_the_wheel, click_at_double, click_on_black and click_at_undo
    # are asked every spin: they are the compiled host's (simhost._table.Host),
    # answering from the table's own state. What they work out once per
    # question is worked out here, and kept in the table's memo.
    def _known_double(self, t, key, n, bet_amount):
        per_number = round(T.to_cents(bet_amount) / int(n))
        known = t.memo[key] = (per_number,) + _double_plan(per_number, t.kind.chips)
        return known

    def _known_combination(self, t, amount):
        target = T.to_cents(amount)
        known = t.memo[amount] = (target,) + _combination(target, t.kind.chips)
        return known

    # --- what the session leaves -----------------------------------------------
    @staticmethod
    def format_time(seconds):
        seconds = max(0, int(seconds))
        return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"

    def save_balance(self, values):
        self.collected.save_balance(values)

    def save_data(self, record):
        self.collected.save_data(record)

    def send_email(self, *args, **kwargs):
        self.collected.send_email(*args, **kwargs)


class _Tables(dict):
    """The casino's open tables by name; a table is opened when first asked for.

    The operations are asked thousands of times a session, so they look the
    table up here directly rather than through a method.
    """

    def __init__(self, open_table):
        super().__init__()
        self._open = open_table

    def __missing__(self, name):
        table = self[name] = self._open(name)
        return table


# A session asks for the same few plans thousands of times: each is worked
# out once, and every answer is a fresh object the strategy may keep.
@functools.lru_cache(maxsize=4096)
def _combination(target, chips):
    plan, made = T.combination(target, chips)
    return tuple((T.to_amount(c), n) for c, n in plan.items()), made


@functools.lru_cache(maxsize=4096)
def _double_plan(per_number, chips):
    bets, doubles, made = T.double_plan(per_number, chips)
    return tuple(T.to_amount(c) if c else 0 for c in bets), tuple(doubles), made
