"""The table's books: one compact row per settled spin.

A long session settles a hundred thousand spins; each is kept as a few
machine integers in columns (the pockets a bet covered as an index into the
few distinct sets seen), not as an object per spin.
"""
from array import array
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
        self._result = array("b")
        self._staked = array("q")
        self._returned = array("q")
        self._balance = array("q")
        self._number_stake = array("q")
        self._covered = array("I")
        self._sets = [()]                 # distinct covered sets; index 0: nothing covered
        self._set_index = {(): 0}

    def append(self, result, staked, returned, balance, covered, number_stake):
        index = self._set_index.get(covered)
        if index is None:
            index = self._set_index[covered] = len(self._sets)
            self._sets.append(covered)
        self._result.append(result)
        self._staked.append(staked)
        self._returned.append(returned)
        self._balance.append(balance)
        self._number_stake.append(number_stake)
        self._covered.append(index)

    def __len__(self):
        return len(self._result)

    def __getitem__(self, i):
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError("no such settled spin")
        return SettledRound(i + 1, self._result[i], self._staked[i], self._returned[i],
                            self._balance[i], self._sets[self._covered[i]], self._number_stake[i])

    def __iter__(self):
        sets = self._sets
        for i, (res, st, rt, bal, ns, cov) in enumerate(zip(
                self._result, self._staked, self._returned, self._balance, self._number_stake,
                self._covered)):
            yield SettledRound(i + 1, res, st, rt, bal, sets[cov], ns)

    def results(self):
        return list(self._result)

    def balances(self):
        """The bankroll after each settled spin, cents."""
        return list(self._balance)
