"""The table's books: one compact row per settled spin.

A long session settles a hundred thousand spins, most of them with no chips
on the layout. Every spin keeps its result and the bankroll after it in two
flat columns of machine integers; only a spin that held chips adds a row of
its amounts (and the pockets it covered, as an index into the few distinct
sets seen) to five more. Nothing is kept as an object per spin. The columns
are the compiled table's (simhost._table.Books), which books each spin as it
settles; what reads them is here.
"""
from array import array
from typing import NamedTuple

from .compiled import Books

# The columns, as Books._column(k) hands them out (fresh arrays of 'q').
RESULTS, BALANCES, AT, STAKED, RETURNED, ON_NUMBERS, COVERED = range(7)


class SettledRound(NamedTuple):
    number: int          # spin number, from 1
    result: int          # the pocket the ball landed on
    staked: int          # cents on the layout
    returned: int        # cents paid back, stakes included
    balance: int         # the table's bankroll after settlement, cents
    covered: tuple       # pockets holding chips, in the order laid
    number_stake: int    # cents on single numbers


class Ledger(Books):
    """append(result, staked, returned, balance, covered, number_stake) books
    one spin; len() counts them; the rest reads them back."""
    __slots__ = ()

    def __getitem__(self, i):
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("no such settled spin")
        return SettledRound(i + 1, *self._row(i))

    def __iter__(self):
        results, balances, at = self._column(RESULTS), self._column(BALANCES), self._column(AT)
        staked, returned, on_numbers, covered = (self._column(c) for c in (STAKED, RETURNED, ON_NUMBERS, COVERED))
        sets = self._sets
        k, held = 0, len(at)
        for i in range(len(results)):
            if k < held and at[k] == i:
                yield SettledRound(i + 1, results[i], staked[k], returned[k], balances[i], sets[covered[k]],
                                   on_numbers[k])
                k += 1
            else:
                yield SettledRound(i + 1, results[i], 0, 0, balances[i], (), 0)

    def on_numbers(self):
        """The settled spins that held chips on numbers, in order."""
        results, balances = self._column(RESULTS), self._column(BALANCES)
        staked, returned, covered = self._column(STAKED), self._column(RETURNED), self._column(COVERED)
        sets = self._sets
        return [SettledRound(i + 1, results[i], staked[k], returned[k], balances[i], sets[covered[k]], on)
                for k, (i, on) in enumerate(zip(self._column(AT), self._column(ON_NUMBERS))) if on]

    def _spread(self, column, at, n):
        """A column of the spins with chips as one value per spin, 0 elsewhere."""
        if len(at) == n:
            return column.tolist()
        out = [0] * n
        for i, v in zip(at, column):
            out[i] = v
        return out

    def columns(self):
        """Every settled spin's result, staked, returned and balance (cents)
        and covered pockets, as five lists: a long session's books in bulk."""
        sets, at, n = self._sets, self._column(AT), len(self)
        return (self._column(RESULTS).tolist(), self._spread(self._column(STAKED), at, n),
                self._spread(self._column(RETURNED), at, n), self._column(BALANCES).tolist(),
                [sets[k] for k in self._spread(self._column(COVERED), at, n)])

    def books(self, amount):
        """The same columns as machine arrays, for the store in bulk: results,
        then staked, returned and balance as amounts (`amount` turns cents
        into a float; each distinct value is turned once), each spin's
        covered pockets as an index into the last item, the distinct sets
        (0: none covered)."""
        n = len(self)
        at = self._column(AT)
        staked, returned, balances = self._column(STAKED), self._column(RETURNED), self._column(BALANCES)
        converted = {c: amount(c) for c in {0, *staked, *returned, *balances}}.__getitem__

        def spread(column, kind, nothing):
            if len(at) == n:
                return array(kind, map(converted, column) if kind == "d" else column)
            out = array(kind, [nothing]) * n
            for i, v in zip(at, map(converted, column) if kind == "d" else column):
                out[i] = v
            return out
        return (self._column(RESULTS), spread(staked, "d", converted(0)), spread(returned, "d", converted(0)),
                array("d", map(converted, balances)), spread(self._column(COVERED), "q", 0), self._sets)

    def results(self):
        return self._column(RESULTS).tolist()

    def balances(self):
        """The bankroll after each settled spin, cents."""
        return self._column(BALANCES).tolist()
