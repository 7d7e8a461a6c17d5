"""The chip plans the host made for the strategy's stakes, counted per spin.

The host is asked for a plan once or twice per bet; the last plan of a spin
is the one laid. Only counts and the first short plan are kept, so a long
session costs no memory here.
"""


class PlanBook:
    def __init__(self):
        self.bets = 0              # spins a plan was made for
        self._short = 0            # short plans of spins before the newest
        self._example = None
        self._spin = None
        self._plan = None          # (asked, made) cents of the newest spin's plan

    def plan(self, spin, asked, made):
        if spin != self._spin:
            if self._is_short(self._plan):
                self._short += 1
                self._example = self._example or self._plan
            self._spin = spin
            self.bets += 1
        self._plan = (asked, made)

    def settled(self, spins):
        """Bets on the first `spins` spins: a bet laid on a spin never dealt is not among them."""
        return self.bets - (self._spin is not None and self._spin > spins)

    @staticmethod
    def _is_short(plan):
        return plan is not None and plan[0] != plan[1]

    @property
    def short(self):
        """Spins whose plan the chips could not make exactly."""
        return self._short + self._is_short(self._plan)

    @property
    def example(self):
        """(asked, made) cents per number of the first short plan, or None."""
        return self._example or (self._plan if self._is_short(self._plan) else None)
