"""The table's books: one compact row per settled spin.

A long session settles a hundred thousand spins; each is kept as six machine
integers in one flat array (the pockets a bet covered as an index into the
few distinct sets seen), not as an object per spin.
"""
from array import array
from typing import NamedTuple

_WIDTH = 6   # result, staked, returned, balance, number_stake, covered set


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
        self._rows = array("q")
        self._sets = [()]                 # distinct covered sets; index 0: nothing covered
        self._set_index = {(): 0}

    def append(self, result, staked, returned, balance, covered, number_stake):
        index = self._set_index.get(covered)
        if index is None:
            index = self._set_index[covered] = len(self._sets)
            self._sets.append(covered)
        self._rows.extend((result, staked, returned, balance, number_stake, index))

    def __len__(self):
        return len(self._rows) // _WIDTH

    def _row(self, i):
        res, st, rt, bal, ns, cov = self._rows[i * _WIDTH:(i + 1) * _WIDTH]
        return SettledRound(i + 1, res, st, rt, bal, self._sets[cov], ns)

    def __getitem__(self, i):
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("no such settled spin")
        return self._row(i)

    def __iter__(self):
        return (self._row(i) for i in range(len(self)))

    def columns(self):
        """Every settled spin's result, staked, returned and balance (cents)
        and covered pockets, as five lists: a long session's books in bulk."""
        rows = self._rows
        sets = self._sets
        return (rows[0::_WIDTH].tolist(), rows[1::_WIDTH].tolist(), rows[2::_WIDTH].tolist(),
                rows[3::_WIDTH].tolist(), [sets[k] for k in rows[5::_WIDTH]])

    def results(self):
        return self._rows[0::_WIDTH].tolist()

    def balances(self):
        """The bankroll after each settled spin, cents."""
        return self._rows[3::_WIDTH].tolist()
