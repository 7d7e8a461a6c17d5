"""The chip plans the host made for the strategy's stakes, counted per spin.

The host is asked for a plan once or twice per bet; the last plan of a spin
is the one laid. Only counts and the first short plan are kept, so a long
session costs no memory here. The book is compiled (simhost._table), as the
host's plan operations that count into it are:

    plan(spin, asked, made)   the plan made for `spin`, (asked, made) cents per number
    bets                      spins a plan was made for
    settled(spins)            bets on the first `spins` spins (a bet laid on a spin never dealt is not among them)
    short                     spins whose plan the chips could not make exactly
    example                   (asked, made) cents per number of the first short plan, or None
"""
from .compiled import PlanBook  # noqa: F401
