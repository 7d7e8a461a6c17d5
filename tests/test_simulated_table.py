"""The simulated table on its own: wheel, clock, chips, settlement, plans."""
import pytest
from hypothesis import given, strategies as st

from simhost.casino import catalogue as T
from simhost.casino.clock import VirtualClock
from simhost.host.operations import SimHost
from simhost.casino.table import SimTable, TableClosed
from simhost.base.wheel import BLACK, RED, WHEEL_ORDER, neighbours


def make_table(name="classic", results=(), bankroll=100.0, **kw):
    clock = VirtualClock(start=1000.0)
    return SimTable(T.TABLES[name], clock, seed=1, bankroll=bankroll, results=results, **kw), clock


@pytest.mark.parametrize("centre, length, expected", [
    (14, 13, (5, 24, 16, 33, 1, 20, 14, 31, 9, 22, 18, 29, 7)),
    (0, 13, (7, 28, 12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2)),
    (26, 3, (3, 26, 0)),
    (7, 1, (7,)),
])
def test_neighbours_follow_the_wheel_and_wrap(centre, length, expected):
    assert neighbours(centre, length) == expected


def test_wheel_has_every_pocket_once_and_colours_split_evenly():
    assert sorted(WHEEL_ORDER) == list(range(37))
    assert len(RED) == len(BLACK) == 18 and not RED & BLACK


def test_rounds_run_open_closed_result_on_the_clock():
    table, clock = make_table(results=[17, 4])
    kind = table.kind
    assert table.is_open()
    assert table.last_result() is None        # no spin yet, nothing to wait for
    table.wait_closed()
    assert clock.time() == 1000.0 + kind.window and not table.is_open()
    assert table.last_result() == 17          # waits for the ball to land
    assert clock.time() == 1000.0 + kind.window + kind.spin
    table.wait_open()        # waits through the pause
    assert clock.time() == 1000.0 + kind.window + kind.spin + kind.pause
    assert table.last_result() == 17 and table.spins == 1 and table.current.number == 2
    # Asking again while open does not move the clock.
    before = clock.time()
    assert table.wait_open() and clock.time() == before


def test_a_winning_number_pays_35_to_1_plus_the_stake():
    table, _ = make_table(results=[14])
    table.section_length = 13
    table.select_chip(0.5)
    table.click_wheel(14)
    assert table.bankroll == 10000 - 13 * 50
    table.wait_closed(); table.wait_open()
    r = table.ledger[0]
    assert (r.staked, r.returned, r.number_stake) == (650, 36 * 50, 650)
    assert table.balance == round(100 - 6.5 + 18, 2) == r.balance / 100
    assert r.covered == neighbours(14, 13)


def test_double_doubles_every_chip_and_undo_takes_back_the_last_action():
    table, _ = make_table(results=[1])
    table.section_length = 13
    table.select_chip(0.1)
    table.click_wheel(14)
    table.double(); table.double()
    assert set(table.current.on_number.values()) == {40}
    assert table.bankroll == 10000 - 13 * 40
    table.undo()
    assert set(table.current.on_number.values()) == {20}
    assert table.bankroll == 10000 - 13 * 20
    table.select_chip(1)
    table.click_black()
    assert table.current.black == 100
    table.undo()             # the black chip goes, the wheel chips stay
    assert table.current.black == 0 and table.current.covered() == neighbours(14, 13)
    table.wait_closed(); table.wait_open()
    assert table.ledger[0].returned == 36 * 20     # 1 is covered around 14


def test_dummy_black_chip_removed_by_undo_costs_nothing():
    host = SimHost(VirtualClock(0.0), bankroll=50.0, results=[2])
    m = host.module()
    m.click_at_base_unit("c", "classic", "EUR", min(m.get_base_units("c", "classic", "EUR")), 50, 50, "v")
    m.click_on_black("c", "classic")
    m.click_at_undo("c", "classic", 50, 50)
    m.bet_time_closed("c", "classic"); m.can_I_bet("c", "classic")
    assert m.result_check("c", "classic", 1) == 2
    assert host.table("classic").balance == 50.0 and host.table("classic").ledger[0].staked == 0


def test_an_outside_chip_left_on_black_is_settled_too():
    table, _ = make_table(results=[2])      # 2 is black
    table.select_chip(1)
    table.click_black()
    table.wait_closed(); table.wait_open()
    assert table.balance == 101.0


@pytest.mark.parametrize("action", ["wheel", "double", "undo", "black"])
def test_actions_after_the_window_closed_are_refused(action):
    table, _ = make_table()
    table.select_chip(1)
    table.wait_closed()
    {"wheel": lambda: table.click_wheel(3), "double": table.double, "undo": table.undo,
     "black": table.click_black}[action]()
    assert list(table.refused) == [(action, "betting is closed")]
    assert table.bankroll == 10000


def test_unknown_chip_too_little_balance_and_table_maximum_are_refused():
    table, _ = make_table(bankroll=1.0)
    table.section_length = 13
    assert not table.select_chip(0.3)
    table.select_chip(0.1)
    table.click_wheel(0)                     # 1.30 > 1.00
    small, _ = make_table(name="micro", bankroll=1000.0)
    small.select_chip(1)
    for _ in range(20):
        small.click_wheel(7)
    small.click_wheel(7)                     # 21 > 20 on one number
    assert table.refused == {("chip", "no 0.3 chip at this table"): 1, ("wheel", "not enough balance"): 1}
    assert small.refused == {("wheel", "above the table's maximum on one number"): 1}


def test_the_table_closes_after_its_spin_limit():
    table, _ = make_table(max_spins=2)
    table.wait_closed(); table.wait_open()
    table.wait_closed()
    with pytest.raises(TableClosed):
        table.wait_open()


def test_seeded_tables_deal_the_same_spins_and_leave_the_global_generator_alone():
    import random
    random.seed(5)
    expected_global = random.random()
    random.seed(5)
    deals = []
    for _ in range(2):
        table, _ = make_table()
        for _ in range(20):
            table.wait_closed(); table.wait_open()
        deals.append(table.ledger.results())
    assert deals[0] == deals[1] and len(set(deals[0])) > 5
    assert random.random() == expected_global


chips_st = st.sampled_from([kind.chips for kind in T.TABLES.values()] + [(25, 30), (40, 50, 70)])


@given(chips=chips_st, target=st.integers(1, 5000))
def test_chip_plans_add_up_to_the_stake_in_cents_when_the_chips_can(chips, target):
    plan, made = T.combination(target, chips)
    assert sum(c * n for c, n in plan.items()) == made <= target
    assert set(plan) <= set(chips) and all(n > 0 for n in plan.values())
    bets, doubles, dmade = T.double_plan(target, chips)
    assert len(bets) == len(doubles) and dmade <= target
    laid = 0
    for b, d in zip(bets, doubles):
        laid = (laid + b) << d
    assert laid == dmade
    if target % min(chips) == 0 and all(c % min(chips) == 0 for c in chips):
        assert made == dmade == target


def test_chip_plan_example_uses_doubles_when_they_save_clicks():
    assert T.combination(130, (10, 50, 100)) == ({100: 1, 10: 3}, 130)
    assert T.double_plan(140, (10, 50, 100)) == ([50, 10, 10], [0, 0, 1], 140)


def test_host_answers_old_way_or_a_plan_per_table_and_counts_in_cents():
    host = SimHost(VirtualClock(0.0))
    m = host.module()
    assert m.optimize_bet_placement("c", "classic", "EUR", 13, 5.2, "v") == "Old way"
    assert m.find_best_combination("c", "classic", "EUR", round(5.2 / 13.0, 2), "v") == {0.2: 2}
    bets, doubles = m.optimize_bet_placement("c", "speed", "EUR", 13, 10.4, "v")
    laid = 0
    for b, d in zip(bets, doubles):
        laid = (laid + T.to_cents(b)) * 2 ** d
    assert laid == 80
    assert m.max_bets("c", "speed") == [50.0, 2500.0]
    assert [m.format_time(s) for s in (0, 59, 3600 + 62, 36000)] == ["0:00:00", "0:00:59", "1:01:02", "10:00:00"]
    with pytest.raises(ValueError, match="no table 'nope'"):
        m.get_base_units("c", "nope", "EUR")


class ChipListModel:
    """The table's rules on a plain list of chips, one per pocket and click."""

    def __init__(self, kind, bankroll_cents):
        self.kind, self.bankroll = kind, bankroll_cents
        self.chips, self.undos, self.selected, self.section = [], [], None, 1

    def per_number(self, chips):
        out = {}
        for kind, target, cents in chips:
            if kind == "number":
                out[target] = out.get(target, 0) + cents
        return out

    def select(self, cents):
        self.selected = cents if cents in self.kind.chips else None

    def lay(self, chips):
        if self.selected is None or sum(c for _, _, c in chips) > self.bankroll:
            return
        if any(v > self.kind.max_number for v in self.per_number(self.chips + chips).values()):
            return
        self.undos.append(list(range(len(self.chips), len(self.chips) + len(chips))))
        self.chips += chips
        self.bankroll -= sum(c for _, _, c in chips)

    def wheel(self, number):
        self.lay([("number", p, self.selected or 0) for p in neighbours(number, self.section)])

    def black(self):
        self.lay([("black", 0, self.selected or 0)])

    def double(self):
        cost = sum(c for _, _, c in self.chips)
        if cost > self.bankroll or any(2 * v > self.kind.max_number for v in self.per_number(self.chips).values()):
            return
        self.chips = [(k, t, 2 * c) for k, t, c in self.chips]
        self.undos.append("double")
        self.bankroll -= cost

    def undo(self):
        if not self.undos:
            return
        last = self.undos.pop()
        if last == "double":
            self.chips = [(k, t, c // 2) for k, t, c in self.chips]
            self.bankroll += sum(c for _, _, c in self.chips)
        else:
            for i in sorted(last, reverse=True):
                self.bankroll += self.chips.pop(i)[2]

    def settle(self, result):
        returned = sum(36 * c for k, t, c in self.chips if k == "number" and t == result)
        returned += sum(2 * c for k, _, c in self.chips if k == "black" and result in BLACK)
        staked = sum(c for _, _, c in self.chips)
        on_numbers = sum(c for k, _, c in self.chips if k == "number")
        covered = tuple(dict.fromkeys(t for k, t, _ in self.chips if k == "number"))
        self.bankroll += returned
        row = (result, staked, returned, self.bankroll, covered, on_numbers)
        self.chips, self.undos = [], []
        return row


action_st = st.one_of(
    st.tuples(st.just("select"), st.sampled_from([1, 5, 10, 25, 50, 100, 7])),
    st.tuples(st.just("section"), st.sampled_from([1, 3, 13])),
    st.tuples(st.just("wheel"), st.integers(0, 36)),
    st.tuples(st.just("black"), st.none()),
    st.tuples(st.just("double"), st.none()),
    st.tuples(st.just("undo"), st.none()),
    st.tuples(st.just("spin"), st.none()),
)


@given(actions=st.lists(action_st, max_size=60), bankroll=st.sampled_from([0.5, 20.0, 300.0]))
def test_the_tables_books_follow_a_plain_list_of_chips(actions, bankroll):
    results = [n % 37 for n in range(5, 5 + 7 * 40, 7)]
    table, _ = make_table("micro", results=results, bankroll=bankroll)
    model = ChipListModel(T.TABLES["micro"], T.to_cents(bankroll))
    rows = []
    for what, arg in actions:
        if what == "select":
            table.select_chip(T.to_amount(arg)); model.select(arg)
        elif what == "section":
            table.section_length = model.section = arg
        elif what == "wheel":
            table.click_wheel(arg); model.wheel(arg)
        elif what == "black":
            table.click_black(); model.black()
        elif what == "double":
            table.double(); model.double()
        elif what == "undo":
            table.undo(); model.undo()
        else:
            table.wait_closed(); table.wait_open()
            rows.append(model.settle(table.last_result()))
        assert table.bankroll == model.bankroll
    assert [tuple(r)[1:] for r in table.ledger] == rows


class WindowModel:
    """The table's clock as plain intervals: round k opens at opens[k - 1], its
    betting closes `window` later, its ball lands `spin` after that and the
    next round opens `pause` after the landing (the same sums as the table)."""

    def __init__(self, kind, start, max_spins, results):
        self.max_spins, self.results = max_spins, results
        self.rounds = []            # (open, close, result) per round, one more than the table deals
        at = start
        for _ in range(max_spins + 1):
            close = at + kind.window
            landed = close + kind.spin
            self.rounds.append((at, close, landed))
            at = landed + kind.pause

    def _round(self, now):
        """The newest round opened by `now`, from 0."""
        return max(k for k, (o, _, _) in enumerate(self.rounds) if o <= now)

    def ask(self, what, now):
        """(answer or TableClosed, the clock after) of one question at `now`."""
        k = self._round(now)
        if k >= self.max_spins:      # the table closed as it would have opened this round
            return TableClosed, now
        opened, closed, landed = self.rounds[k]
        if what == "wait_open" and now >= closed:
            now, k = self.rounds[k + 1][0], k + 1
        elif what == "wait_closed" and now < closed:
            now = closed
        elif what == "last_result" and closed <= now < landed:
            now = landed
        if k >= self.max_spins:
            return TableClosed, now
        answer = {"wait_open": True, "wait_closed": True, "is_open": now < self.rounds[k][1]}.get(what)
        return (self.dealt(now)[-1:] or [None])[0] if what == "last_result" else answer, now

    def dealt(self, now):
        return [self.results[k] for k, (_, _, landed) in enumerate(self.rounds[:self.max_spins]) if landed <= now]


question_st = st.one_of(
    st.sampled_from(["wait_open", "wait_closed", "last_result", "is_open"]),
    st.tuples(st.just("sleep"), st.sampled_from([0.0, 0.1, 0.2, 1.0, 2.5, 4.0, 5.0, 7.0, 14.9, 15.0, 30.0, 61.0])),
)


@given(questions=st.lists(question_st, max_size=40), name=st.sampled_from(["classic", "speed"]),
       realtime=st.booleans(), max_spins=st.integers(1, 6))
def test_the_tables_clock_follows_its_windows_as_plain_intervals(questions, name, realtime, max_spins):
    import dataclasses
    kind = dataclasses.replace(T.TABLES[name], **T.REALTIME_PACE) if realtime else T.TABLES[name]
    results = [(7 * k + 3) % 37 for k in range(max_spins)]
    clock = VirtualClock(start=1798198227.1473641)
    table = SimTable(kind, clock, results=results, max_spins=max_spins)
    model = WindowModel(kind, clock.now, max_spins, results)
    for q in questions:
        if isinstance(q, tuple):
            clock.sleep(q[1])
            continue
        want, then = model.ask(q, clock.now)
        try:
            got = getattr(table, q)()
        except TableClosed:
            got = TableClosed
        assert (got, clock.now) == (want, then), q
        assert table.ledger.results() == model.dealt(clock.now)
        if got is TableClosed:
            break


@pytest.mark.parametrize("spins", [
    [None, None, None],                         # no chips at all
    [None, ((1, 2, 3), 30), None, ((4,), 10)],
    [((5,), 0)] * 3,                            # covered but nothing staked
])
def test_the_ledger_reads_back_every_spin_as_booked(spins):
    from simhost.casino.ledger import Ledger
    ledger, booked = Ledger(), []
    for i, chips in enumerate(spins):
        covered, staked = chips or ((), 0)
        row = (i % 37, staked, 36 * staked if i % 2 else 0, 1000 + i, covered, staked)
        ledger.append(*row)
        booked.append((i + 1, row[0], row[1], row[2], row[3], row[4], row[5]))
    assert [tuple(r) for r in ledger] == booked
    assert [tuple(ledger[i]) for i in range(-len(spins), len(spins))] == booked * 2
    assert ledger.columns() == tuple(list(c) for c in zip(*[(b[1], b[2], b[3], b[4], b[5]) for b in booked]))
    assert [tuple(r) for r in ledger.on_numbers()] == [b for b in booked if b[6]]
    results, staked, returned, balances, covered, sets = ledger.books(T.to_amount)
    assert (results.typecode, staked.typecode, balances.typecode, covered.typecode) == ("q", "d", "d", "q")
    assert (list(results), list(staked), list(returned), list(balances), [sets[k] for k in covered]) == tuple(
        [T.to_amount(v) if c in (1, 2, 3) else v for v in column] for c, column in enumerate(ledger.columns()))
    with pytest.raises(IndexError):
        ledger[len(spins)]
