"""Exact odds of tiny sessions in rational numbers, straight from the rules.

States are the balances as floats (the interpreter's own round and
comparisons, no cents) with the progression step; the absorbing chain is
solved by Gaussian elimination over fractions. Only for chains of a few
dozen states: the reference the fast solver is checked against.
"""
from fractions import Fraction

OFFLINE_PROG = [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17,
                22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485]


def absorb(start, step):
    """Probabilities of each end from `start`; `step(state)` gives either
    ("end", label) or a list of (probability, next state)."""
    order, index, edges, ends = [], {}, {}, {}
    todo = [start]
    while todo:
        s = todo.pop()
        if s in index:
            continue
        index[s] = len(order)
        order.append(s)
        out = step(s)
        edges[s] = out
        if out[0] != "end":
            todo.extend(t for _, t in out)
    labels = sorted({out[1] for out in edges.values() if out[0] == "end"}, key=repr)
    n = len(order)
    # Unknowns P[s][label]; rows: P[s] - sum p P[t] = [s ends with label].
    a = [[Fraction(0)] * n for _ in range(n)]
    rhs = [[Fraction(0)] * len(labels) for _ in range(n)]
    for s, out in edges.items():
        i = index[s]
        a[i][i] += 1
        if out[0] == "end":
            rhs[i][labels.index(out[1])] = Fraction(1)
        else:
            for p, t in out:
                a[i][index[t]] -= p
    for c in range(n):
        piv = next(r for r in range(c, n) if a[r][c] != 0)
        a[c], a[piv] = a[piv], a[c]
        rhs[c], rhs[piv] = rhs[piv], rhs[c]
        inv = 1 / a[c][c]
        a[c] = [v * inv for v in a[c]]
        rhs[c] = [v * inv for v in rhs[c]]
        for r in range(n):
            if r != c and a[r][c] != 0:
                f = a[r][c]
                a[r] = [x - f * y for x, y in zip(a[r], a[c])]
                rhs[r] = [x - f * y for x, y in zip(rhs[r], rhs[c])]
    return dict(zip(labels, rhs[index[start]])), n


def live(base_unit, progression, balance, goal, max_loss, table_max=None):
    """Final booked balance -> probability, and the number of states."""
    initial = round(balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    hit, miss = Fraction(11, 37), Fraction(26, 37)

    def ended(b):
        return b < initial - max_loss or b >= initial + goal

    def step(state):
        b, s = state
        if s == "end":
            return ("end", b)
        pns = round(base_unit * progression[s], 2)
        bet = round(pns * 13, 2)
        if (table_max is not None and not round(pns, 2) <= table_max) \
                or b - bet < initial - max_loss or b >= initial + goal:
            return ("end", b)
        b1 = round(b - bet, 2)
        b2 = round(b1 + round(36 * pns, 2), 2)
        nxt = min(s + 1, len(progression) - 1)
        return [(miss, (b1, "end") if ended(b1) else (b1, nxt)),
                (hit, (b2, "end") if ended(b2) else (b2, 0))]

    start = (initial, "end") if ended(initial) else (initial, 0)
    return absorb(start, step)


def live_outcome(b, balance, goal, max_loss):
    initial = round(balance, 2)
    if b >= initial + round(goal, 2):
        return "Won"
    if b < initial - round(max_loss, 2):
        return "Lost"
    if b == initial:
        return "Tied"
    return "Table Limit"


def offline(base_unit, balance, goal, max_loss):
    """"yes" / "no" / None -> probability, and the number of states."""
    initial = round(balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    hit, miss = Fraction(8, 37), Fraction(29, 37)

    def outcome(b, bet):
        if b >= initial + goal:
            return "yes"
        if b - bet < initial - max_loss:
            return "no"
        return None

    def step(state):
        b, index, last_bet = state
        if index == "end":
            return ("end", outcome(b, last_bet))
        bet = round(8 * base_unit * OFFLINE_PROG[index], 2)
        if not (b - bet >= initial - max_loss) or not (b < initial + goal):
            return ("end", outcome(b, bet))
        b1 = round(b - round(bet, 2), 2)
        b2 = round(b1 + 36 * base_unit * OFFLINE_PROG[index], 2)
        nxt = (b1, index + 1, None) if index + 1 < len(OFFLINE_PROG) else (b1, "end", bet)
        return [(hit, (b2, 0, None)), (miss, nxt)]

    return absorb((initial, 0, None), step)
