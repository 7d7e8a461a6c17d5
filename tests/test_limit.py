"""The most any betting system can reach: against every stake rule
enumerated on tiny money settings, against closed forms, and never below a
setting the strategy itself plays."""
import itertools
import math

import numpy as np
import pytest

from simhost.base import rules
from simhost.exact import limit, live_odds

Q = 26 / 37


def _chance_of_rule(balance, goal, max_loss, stakes, hit, rule):
    """Chance of reaching the goal line when the stake at each booked balance
    (cents) is rule[balance], straight from the strategy's rules: one linear
    solve over the balances the rule can reach."""
    money = rules.Money.of(balance, goal, max_loss)
    start = round(money.initial_balance * 100)
    seen, order, todo = set(), [], [start]
    while todo:
        b = todo.pop()
        if b in seen:
            continue
        seen.add(b)
        order.append(b)
        s = rule.get(b)
        if s is None:
            continue
        st = rules.step(s / 100, 1.0)
        for nxt in (b - round(st.bet * 100), b - round(st.bet * 100) + round(st.payout * 100)):
            if money.floor <= nxt / 100 < money.goal_line:
                todo.append(nxt)
    index = {b: i for i, b in enumerate(order)}
    a = np.eye(len(order))
    r = np.zeros(len(order))
    for b, i in index.items():
        s = rule.get(b)
        if s is None:
            continue
        st = rules.step(s / 100, 1.0)
        miss = b - round(st.bet * 100)
        for nxt, p in ((miss, 1 - hit), (miss + round(st.payout * 100), hit)):
            if nxt / 100 >= money.goal_line:
                r[i] += p
            elif nxt in index:
                a[i, index[nxt]] -= p
    return float(np.linalg.solve(a, r)[index[start]])


def _best_by_enumeration(balance, goal, max_loss, stakes, hit):
    """The best of every stationary stake rule (each balance picks any stake
    whose bet fits above the floor), which for a finite chain of this kind is
    the best of all rules."""
    money = rules.Money.of(balance, goal, max_loss)
    g = math.gcd(*stakes)
    start = round(money.initial_balance * 100)
    lattice = [b for b in range(start - 10**4 * g, start + 10**4 * g, g)
               if money.floor <= b / 100 < money.goal_line]
    choices = []
    for b in lattice:
        fit = [s for s in stakes if not rules.stop_before_bet(b / 100, rules.step(s / 100, 1.0), money)]
        choices.append(fit or [None])
    best = 0.0
    for pick in itertools.product(*choices):
        best = max(best, _chance_of_rule(balance, goal, max_loss, stakes, hit, dict(zip(lattice, pick))))
    return best, math.prod(len(c) for c in choices)


@pytest.mark.parametrize("hit", [rules.HIT, rules.TABLE_HIT])
@pytest.mark.parametrize("money, stakes", [
    ((20, 20, 20), (100, 200)),        # two stakes, a hit of the larger overshoots the goal
    ((30, 9, 30), (100, 200)),         # one hit of either wins: the smaller lasts longer
    ((26, 14, 26), (100, 200, 300)),
    ((2.6, 1.5, 2.6), (10, 20)),       # cents: the same game ten times smaller
])
def test_the_limit_is_the_best_of_every_stake_rule(money, stakes, hit):
    best, rules_tried = _best_by_enumeration(*money, stakes, hit)
    assert rules_tried >= 4
    got = limit.solve(*money, stakes, hit)
    assert got.won == pytest.approx(best, abs=1e-12)
    assert got.tolerance < 1e-9
    # The stakes it keeps reach the limit.
    rule = {round(b * 100): None if s is None else round(s * 100) for b, s in got.best_stake.items()}
    assert _chance_of_rule(*money, stakes, hit, rule) == pytest.approx(got.won, abs=1e-12)


@pytest.mark.parametrize("money, table, stake", [
    ((100, 23, 13), "classic", 1.0),
    ((100, 23, 13), "micro", 1.0),
    ((100, 46, 26), "classic", 2.0),
    ((100, 69, 39), "speed", 3.0),
    ((500, 230, 130), "vip", 10.0),
])
def test_bold_play_that_needs_all_the_money_above_the_floor_wins_one_bet_in_its_chance(money, table, stake):
    # The goal is 23/13 of the loss limit: one bet of everything above the
    # floor reaches it on a hit and leaves nothing to bet on a miss. No
    # timid rule does better, as bold play's optimality in subfair games says.
    booked, real = limit.limits(*money, table)
    assert booked.won == pytest.approx(11 / 37, abs=1e-12)
    assert real.won == pytest.approx(13 / 37, abs=1e-12)
    assert booked.first_stake == real.first_stake == stake


def test_a_goal_reached_or_no_bet_that_fits():
    assert limit.limits(100, 0, 50, "classic")[0].won == 1.0
    r = limit.limits(100, 20, 1, "classic")[0]           # 1.30 is the smallest bet
    assert r.won == 0.0 and r.first_stake is None


@pytest.mark.parametrize("unit, progression, money, table", [
    (0.1, [9, 14], (100, 20, 50), "classic"),
    (0.1, [1], (100, 20, 50), "classic"),
    (1.0, [1, 2], (100, 20, 50), "classic"),
    (0.05, [1, 2, 4, 8], (100, 20, 50), "micro"),
    (0.2, [3, 5, 6], (60, 30, 60), "speed"),
    (1.0, [1, 2, 3], (200, 100, 150), "vip"),
])
def test_no_setting_of_the_strategy_beats_the_limit(unit, progression, money, table):
    from simhost.casino.catalogue import TABLES
    booked, real = limit.limits(*money, table)
    odds = live_odds(unit, progression, *money, table_max=TABLES[table].max_number / 100)
    assert odds.won <= booked.won + booked.tolerance
    assert real.won >= booked.won          # two more pockets pay in real money


def test_the_default_money_at_the_classic_table():
    booked, real = limit.limits(100, 20, 50, "classic")
    assert booked.won == pytest.approx(0.6063, abs=1e-4)
    assert booked.first_stake == 0.9                 # bold: one hit of 0.90 reaches 120.70
    assert booked.states == 700 and booked.stakes == 53
    assert real.won > booked.won


def test_the_chip_grid_is_what_the_chips_make():
    assert limit.chip_grid("classic")[:4] == (10, 20, 30, 40)
    assert limit.chip_grid("classic")[-1] == 10000
    assert limit.chip_grid("speed")[:3] == (20, 40, 60)
    assert len(limit.chip_grid("micro")) == 2000
    assert all(rules.step(s / 100, 1.0).bet <= 5 for s in limit.stake_grid("micro", max_bet=5))
