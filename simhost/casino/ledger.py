"""The table's books: one compact row per settled spin.

A long session settles a hundred thousand spins, most of them with no chips
on the layout. Every spin keeps its result and the bankroll after it in two
flat arrays of machine integers; only a spin that held chips adds a row of
its amounts (and the pockets it covered, as an index into the few distinct
sets seen) to five more. Nothing is kept as an object per spin.
"""
from array import array
from bisect import bisect_left
from typing import NamedTuple


class SettledRound(NamedTuple):
    number: int          # spin number, from 1
    result: int          # the pocket the ball landed on
    staked: int          # cents on the layout
    returned: int        # cents paid back, stakes included
    balance: int         # the table's bankroll after settlement, cents
    covered: tuple       # pockets holding chips, in the order laid
    number_stake: int    # cents on single numbers


class Ledger:
    def __init__(self):
        self._results = array("q")
        self._balances = array("q")
        # Spins that held chips: their index, amounts and covered set.
        self._at = array("q")
        self._staked = array("q")
        self._returned = array("q")
        self._on_numbers = array("q")
        self._covered = array("q")
        self._sets = [()]                 # distinct covered sets; index 0: nothing covered
        self._set_index = {(): 0}
        # The table books a spin without chips through these two alone.
        self.book_bare = (self._results.append, self._balances.append)

    def append(self, result, staked, returned, balance, covered, number_stake):
        if staked or returned or number_stake or covered:
            index = self._set_index.get(covered)
            if index is None:
                index = self._set_index[covered] = len(self._sets)
                self._sets.append(covered)
            self._at.append(len(self._results))
            self._staked.append(staked)
            self._returned.append(returned)
            self._on_numbers.append(number_stake)
            self._covered.append(index)
        self._results.append(result)
        self._balances.append(balance)

    def __len__(self):
        return len(self._results)

    def _row(self, i, k):
        """Spin `i`; `k` is its place among the spins with chips, or -1 for none."""
        if k < 0:
            return SettledRound(i + 1, self._results[i], 0, 0, self._balances[i], (), 0)
        return SettledRound(i + 1, self._results[i], self._staked[k], self._returned[k], self._balances[i],
                            self._sets[self._covered[k]], self._on_numbers[k])

    def __getitem__(self, i):
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("no such settled spin")
        k = bisect_left(self._at, i)
        return self._row(i, k if k < len(self._at) and self._at[k] == i else -1)

    def __iter__(self):
        at = self._at
        k, held = 0, len(at)
        for i in range(len(self)):
            if k < held and at[k] == i:
                yield self._row(i, k)
                k += 1
            else:
                yield self._row(i, -1)

    def on_numbers(self):
        """The settled spins that held chips on numbers, in order."""
        return [self._row(i, k) for k, i in enumerate(self._at) if self._on_numbers[k]]

    def _spread(self, column):
        """A column of the spins with chips as one value per spin, 0 elsewhere."""
        if len(self._at) == len(self):
            return column.tolist()
        out = [0] * len(self)
        for i, v in zip(self._at, column):
            out[i] = v
        return out

    def columns(self):
        """Every settled spin's result, staked, returned and balance (cents)
        and covered pockets, as five lists: a long session's books in bulk."""
        sets = self._sets
        return (self._results.tolist(), self._spread(self._staked), self._spread(self._returned),
                self._balances.tolist(), [sets[k] for k in self._spread(self._covered)])

    def books(self, amount):
        """The same columns as machine arrays, for the store in bulk: results,
        then staked, returned and balance as amounts (`amount` turns cents
        into a float; each distinct value is turned once), each spin's
        covered pockets as an index into the last item, the distinct sets
        (0: none covered)."""
        n = len(self)
        at = self._at
        converted = {c: amount(c) for c in {0, *self._staked, *self._returned, *self._balances}}.__getitem__

        def spread(column, kind, nothing):
            if len(at) == n:
                return array(kind, map(converted, column) if kind == "d" else column)
            out = array(kind, [nothing]) * n
            for i, v in zip(at, map(converted, column) if kind == "d" else column):
                out[i] = v
            return out
        return (self._results[:], spread(self._staked, "d", converted(0)), spread(self._returned, "d", converted(0)),
                array("d", map(converted, self._balances)), spread(self._covered, "q", 0), list(self._sets))

    def results(self):
        return self._results.tolist()

    def balances(self):
        """The bankroll after each settled spin, cents."""
        return self._balances.tolist()
