"""The simulated host: every operation the strategy asks of `Rotamo`.

`SimHost.module()` gives a module object carrying those operations, to be
registered as `sys.modules["Rotamo"]` (and set as `Orvanta.Rotamo`) by the
command line; no `Rotamo` file is ever installed that could shadow a real
host.
"""
import sys
import types

from . import tables as T
from .table import SimTable

OPERATIONS = (
    "is_light", "mute", "speak_message", "adjust_length_section", "can_I_bet",
    "bet_time_closed", "result_check", "get_base_units", "max_bets",
    "optimize_bet_placement", "find_best_combination", "click_at_base_unit",
    "click_on_the_wheel", "click_at_double", "click_on_black", "click_at_undo",
    "format_time", "save_balance", "save_data", "send_email",
)

MESSAGE = "Please switch the casino page to dark mode so the table can be read."


class SimHost:
    def __init__(self, clock, store=None, mailer=None, seed=None, bankroll=0.0, results=(),
                 light=(), max_spins=None, say=None, on_event=None, specs=None):
        self.clock = clock
        self.store = store
        self.mailer = mailer
        self.seed = seed
        self.bankroll = bankroll
        self.results = list(results)
        self.light = list(light)         # scripted is_light answers, then False
        self.max_spins = max_spins
        self.say = say or (lambda text: None)
        self.on_event = on_event
        self.specs = dict(T.TABLES if specs is None else specs)
        self.tables = {}
        self.muted = False
        self.spoken = []
        self.plans = {}                  # round number -> (per-number cents asked, cents planned)

    def table(self, name):
        if name not in self.tables:
            if name not in self.specs:
                raise ValueError(f"no table {name!r} at this casino (tables: {', '.join(self.specs)})")
            self.tables[name] = SimTable(self.specs[name], self.clock, seed=self.seed,
                                         bankroll=self.bankroll, results=self.results,
                                         max_spins=self.max_spins, on_event=self.on_event)
        return self.tables[name]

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
        self.table(table).section_length = int(length)

    # --- the table's clock ---------------------------------------------------
    def can_I_bet(self, casino, table):
        return self.table(table).wait_open()

    def bet_time_closed(self, casino, table):
        return self.table(table).wait_closed()

    def result_check(self, casino, table, attempt=1):
        return self.table(table).last_result()

    # --- chips and plans -----------------------------------------------------
    def get_base_units(self, casino, table, currency):
        return self.table(table).spec.chip_values()

    def max_bets(self, casino, table):
        spec = self.table(table).spec
        return [T.to_amount(spec.max_number), T.to_amount(spec.max_total)]

    def optimize_bet_placement(self, casino, table, currency, n, bet_amount, version):
        spec = self.table(table).spec
        if not spec.doubles:
            return "Old way"
        per_number = round(T.to_cents(bet_amount) / int(n))
        bets, doubles, made = T.double_plan(per_number, spec.chips)
        self.plans[self.table(table).current.number] = (per_number, made)
        return [T.to_amount(c) if c else 0 for c in bets], doubles

    def find_best_combination(self, casino, table, currency, amount, version):
        spec = self.table(table).spec
        target = T.to_cents(amount)
        plan, made = T.combination(target, spec.chips)
        self.plans[self.table(table).current.number] = (target, made)
        return {T.to_amount(c): n for c, n in plan.items()}

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self.table(table).select_chip(chip)

    def click_on_the_wheel(self, casino, table, number):
        self.table(table).click_wheel(number)

    def click_at_double(self, casino, table, initial_balance, version):
        self.table(table).double()

    def click_on_black(self, casino, table):
        self.table(table).click_black()

    def click_at_undo(self, casino, table, balance, initial_balance):
        self.table(table).undo()

    # --- records and mail ----------------------------------------------------
    @staticmethod
    def format_time(seconds):
        seconds = max(0, int(seconds))
        return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"

    def save_balance(self, values):
        self.store.save_balance(values)

    def save_data(self, record):
        self.store.save_data(record)

    def send_email(self, *args, **kwargs):
        return self.mailer.send_email(*args, **kwargs)


def registered(name, module):
    """Context: `module` registered as sys.modules[name], the previous entry restored after."""
    return _Registered(name, module)


class _Registered:
    def __init__(self, name, module):
        self.name, self.module = name, module

    def __enter__(self):
        self.previous = sys.modules.get(self.name)
        sys.modules[self.name] = self.module
        return self.module

    def __exit__(self, *exc):
        if self.previous is None:
            sys.modules.pop(self.name, None)
        else:
            sys.modules[self.name] = self.previous
