"""The compiled table and host (simhost._table) as the rest of the package
meets them: any clock through the same table code, interruptions in a wait,
the wording of every refusal, fresh answers of the right kinds, and nothing
left behind by a session."""
import dataclasses
import gc
import sys
import time

import pytest

from simhost.casino import catalogue as T
from simhost.casino.clock import RealClock, VirtualClock
from simhost.casino.table import SimTable, TableClosed
from simhost.host.operations import SimHost

C = "Casino"


class PlainClock:
    """The virtual clock's rules in plain Python: the table reads `now` and
    waits with `wait_until`, as it does on the real clock."""

    def __init__(self, start):
        self.now = float(start)
        self.waits = 0

    def time(self):
        return self.now

    def sleep(self, seconds):
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds

    def wait_until(self, moment):
        self.waits += 1
        if moment > self.now:
            self.now = moment


def play(host, name, spins, sleeps=(0.0, 1.5, 4.0)):
    """A strategy's round of questions each spin, with bets, doubles, undos
    and the refusals they meet; every answer and clock reading in order."""
    m = host.module()
    clock = host.clock
    log = []
    m.adjust_length_section(C, name, 13)
    chips = m.get_base_units(C, name, "EUR")
    log.append((chips, m.max_bets(C, name)))
    for k in range(spins):
        log.append(m.can_I_bet(C, name))
        clock.sleep(sleeps[k % len(sleeps)])
        log.append(m.can_I_bet(C, name))
        amount = round(chips[k % len(chips)] * (1 + k % 3), 2)
        log.append(m.optimize_bet_placement(C, name, "EUR", 13, round(13 * amount, 2), "v"))
        log.append(m.find_best_combination(C, name, "EUR", amount, "v"))
        m.click_at_base_unit(C, name, "EUR", chips[k % len(chips)] if k % 5 else 0.07, 0, 0, "v")
        m.click_on_the_wheel(C, name, (7 * k) % 37)
        if k % 4 == 1:
            m.click_at_double(C, name, 0, "v")
        if k % 3 == 2:
            m.click_on_black(C, name)
            m.click_at_undo(C, name, 0, 0)
        if k % 7 == 3:
            m.click_at_undo(C, name, 0, 0)
        log.append(m.bet_time_closed(C, name))
        log.append(m.result_check(C, name, 1))
        log.append(clock.time())
    t = host.table(name)
    return log, t.ledger.columns(), dict(t.refused), t.bankroll, clock.now


@pytest.mark.parametrize("name", list(T.TABLES))
def test_any_clock_plays_the_same_session_as_the_virtual_one(name):
    start = 1798198227.1473641
    plain = PlainClock(start)
    events = ([], [])
    hosts = [SimHost(clock, seed=3, bankroll=40.0, max_spins=60,
                     on_event=lambda kind, _log=log, **info: _log.append((kind, sorted(info.items()))))
             for clock, log in ((VirtualClock(start), events[0]), (plain, events[1]))]
    virtual_run, plain_run = (play(host, name, 50) for host in hosts)
    assert virtual_run == plain_run
    assert events[0] == events[1] and any(kind == "rejected" for kind, _ in events[0])
    assert plain.waits > 50      # the plain clock was waited on, not jumped
    assert hosts[0].plans.bets == hosts[1].plans.bets == 50


def test_a_real_clock_plays_at_the_tables_pace():
    kind = dataclasses.replace(T.TABLES["classic"], window=0.02, spin=0.01, pause=0.01)
    clock = RealClock()
    table = SimTable(kind, clock, results=[4, 5, 6], max_spins=3, bankroll=10.0)
    began = time.time()
    for _ in range(2):
        table.wait_closed()
        table.wait_open()
    assert table.ledger.results() == [4, 5] and time.time() - began >= 2 * 0.04 - 0.005
    table.wait_closed()
    with pytest.raises(TableClosed, match="^the table closed after 3 spins$"):
        table.wait_open()


class InterruptedClock(PlainClock):
    def __init__(self, start, interrupt_at):
        super().__init__(start)
        self.interrupt_at = interrupt_at

    def wait_until(self, moment):
        if self.waits + 1 == self.interrupt_at:
            self.waits += 1
            raise KeyboardInterrupt
        super().wait_until(moment)


@pytest.mark.parametrize("interrupt_at", [1, 2, 3])
def test_an_interrupted_wait_stops_the_call_and_the_table_goes_on_from_where_it_stood(interrupt_at):
    clock = InterruptedClock(0.0, interrupt_at)
    host = SimHost(clock, results=[9, 10, 11])
    m = host.module()
    with pytest.raises(KeyboardInterrupt):
        for _ in range(3):
            m.bet_time_closed(C, "classic")
            m.result_check(C, "classic", 1)
            m.can_I_bet(C, "classic")
    while host.table("classic").spins < 3:
        m.bet_time_closed(C, "classic")
        m.result_check(C, "classic", 1)
        m.can_I_bet(C, "classic")
    assert host.table("classic").ledger.results() == [9, 10, 11]


REFUSALS = {
    "no chip selected": (lambda m: m.click_on_the_wheel(C, "micro", 3), ("wheel", "no chip selected")),
    "nothing to undo": (lambda m: m.click_at_undo(C, "micro", 0, 0), ("undo", "nothing to undo")),
    "a chip the table lacks": (lambda m: m.click_at_base_unit(C, "micro", "EUR", 0.3, 0, 0, "v"),
                               ("chip", "no 0.3 chip at this table")),
    "too little balance": (lambda m: (m.click_at_base_unit(C, "micro", "EUR", 1.0, 0, 0, "v"),
                                      m.click_on_black(C, "micro"), m.click_on_black(C, "micro"),
                                      m.click_on_black(C, "micro")), ("black", "not enough balance")),
    "double past the balance": (lambda m: (m.click_at_base_unit(C, "micro", "EUR", 1.0, 0, 0, "v"),
                                           m.click_on_black(C, "micro"), m.click_on_black(C, "micro"),
                                           m.click_at_double(C, "micro", 0, "v")), ("double", "not enough balance")),
    "double past the most on one number": (
        lambda m: (m.click_at_base_unit(C, "micro", "EUR", 1.0, 0, 0, "v"),
                   [m.click_on_the_wheel(C, "micro", 5) for _ in range(11)], m.click_at_double(C, "micro", 0, "v")),
        ("double", "above the table's maximum on one number")),
    "betting closed": (lambda m: (m.click_at_base_unit(C, "micro", "EUR", 1.0, 0, 0, "v"),
                                  m.bet_time_closed(C, "micro"), m.click_on_black(C, "micro")),
                       ("black", "betting is closed")),
}


@pytest.mark.parametrize("act, refused", REFUSALS.values(), ids=REFUSALS.keys())
def test_each_refusal_is_counted_and_told_in_the_tables_words(act, refused):
    told = []
    bankroll = 30.0 if refused[1].startswith("above") else 2.5     # 11.00 on one number, doubled: 22 > 20
    host = SimHost(VirtualClock(0.0), bankroll=bankroll,
                   on_event=lambda kind, **info: told.append((kind, info)))
    act(host.module())
    table = host.table("micro")
    assert table.refused == {refused: 1}
    assert [info for kind, info in told if kind == "rejected"] == [{"action": refused[0], "reason": refused[1]}]
    assert table.bankroll + table.current.staked() == T.to_cents(bankroll)


def test_answers_are_fresh_objects_of_the_old_kinds():
    host = SimHost(VirtualClock(0.0))
    m = host.module()
    first = m.get_base_units(C, "speed", "EUR")
    first.append(99)
    assert m.get_base_units(C, "speed", "EUR") == [0.2, 1.0, 5.0, 25.0, 100.0]
    assert m.max_bets(C, "speed") == [50.0, 2500.0] and type(m.max_bets(C, "speed")) is list
    bets, doubles = plan = m.optimize_bet_placement(C, "speed", "EUR", 13, 10.4, "v")
    assert type(plan) is tuple and type(bets) is list and type(doubles) is list
    bets.append(1)
    assert m.optimize_bet_placement(C, "speed", "EUR", 13, 10.4, "v") == (bets[:-1], doubles)
    combination = m.find_best_combination(C, "classic", "EUR", 0.4, "v")
    assert combination == {0.2: 2} and type(combination) is dict
    combination.clear()
    assert m.find_best_combination(C, "classic", "EUR", 0.4, "v") == {0.2: 2}
    assert m.result_check(C, "classic") is None and m.can_I_bet(C, "classic") is True
    assert m.bet_time_closed(table="classic", casino=C) is True


@pytest.mark.parametrize("call, error", [
    (lambda m: m.can_I_bet(C), "can_I_bet\\(\\) takes exactly 2 positional arguments \\(1 given\\)"),
    (lambda m: m.result_check(C, "classic", 1, 2), "at most 3"),
    (lambda m: m.click_on_black(C, "classic", colour=1), "unexpected keyword argument 'colour'"),
])
def test_operations_called_wrongly_say_so_like_python(call, error):
    with pytest.raises(TypeError, match=error):
        call(SimHost(VirtualClock(0.0)).module())


@pytest.mark.parametrize("number, error", [(37, ValueError), (-1, ValueError), ("x", ValueError), (None, TypeError)])
def test_a_click_off_the_wheel_is_an_error_and_lays_nothing(number, error):
    host = SimHost(VirtualClock(0.0), bankroll=10.0)
    m = host.module()
    m.click_at_base_unit(C, "classic", "EUR", 0.1, 0, 0, "v")
    with pytest.raises(error):
        m.click_on_the_wheel(C, "classic", number)
    assert host.table("classic").bankroll == 1000 and host.table("classic").current.covered() == ()


def test_the_virtual_clock_reads_sleeps_and_waits():
    clock = VirtualClock(start=10)
    assert clock.time() == clock.now == 10.0 and type(clock.now) is float
    clock.sleep(2)
    clock.sleep(0.5)
    clock.wait_until(11.0)       # behind: no move
    assert clock.now == 12.5
    clock.wait_until(20.25)
    assert clock.now == 20.25
    with pytest.raises(ValueError, match="non-negative"):
        clock.sleep(-1)
    with pytest.raises(TypeError):
        clock.sleep("1")
    assert abs(VirtualClock().now - time.time()) < 60


counts_blocks = sys.getallocatedblocks() > 0


@pytest.mark.skipif(not counts_blocks, reason="this allocator counts no blocks (PYTHONMALLOC=malloc)")
def test_sessions_and_their_errors_leave_nothing_behind():
    from test_leaks import blocks_per_call

    def session():
        host = SimHost(VirtualClock(0.0), seed=1, bankroll=5.0, max_spins=8,
                       on_event=lambda kind, **info: None)
        try:
            play(host, "speed", 10)
        except TableClosed:
            pass
        m = host.module()
        for bad in (lambda: m.click_on_the_wheel(C, "speed", 40), lambda: m.can_I_bet(C),
                    lambda: m.get_base_units(C, "nope", "EUR")):
            try:
                bad()
            except (ValueError, TypeError):
                pass
    assert blocks_per_call(session, 100) < 0.5
    gc.collect()
