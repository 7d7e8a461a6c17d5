"""The strategy's six wheel sectors, and how it plays them, in the player's words."""

# Each row: a centre pocket and its five neighbours on either side, in wheel order.
SECTORS = {
    1: (24, 16, 33, 1, 20, 14, 31, 9, 22, 18, 29),
    2: (12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2),
    3: (34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5),
    4: (0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6),
    5: (36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1),
    6: (31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26),
}
CENTRE = {sid: row[len(row) // 2] for sid, row in SECTORS.items()}


def holding(number):
    """The sectors whose eleven pockets include `number`."""
    return [sid for sid, row in SECTORS.items() if number in row]


HOW_IT_PLAYS = """\
How the strategy plays

A sector is a run of eleven neighbouring pockets on the wheel (above). Sectors
1, 2 and 3 do not overlap, nor do 4, 5 and 6; each of 4, 5 and 6 overlaps two
of the first three. You choose one or more sectors (--sectors 2,5).

Watching. With --wait N above 0 the strategy first only watches: it places no
stake and counts, for every chosen sector, the results in a row that missed it.

Priming. A sector missed N times in a row is primed. The next result that lands
in a primed sector starts the betting on that sector (the first in your list
wins when the ball lands where two primed sectors overlap). With --wait 0 there
is no watching: the strategy bets on your first sector from the first spin on.

Betting and the progression. Each bet puts one stake on each of 13 pockets
around the sector's centre; the base unit times the progression's current
multiplier is the stake on one pocket, so a bet costs 13 of them. A result in
the sector's eleven pockets is a hit and pays 36 stakes. After a loss the
strategy climbs one step of the progression (--progression 1,1,2,3) and stays
on its sector; on the last step it stays there. After a hit it goes back to the
first step and to watching (with --wait 0 it keeps betting on the same sector).

The five ways a session stops. Before each bet:
  1. the stake on one pocket is above the table's limit per number;
  2. the bet would take the balance below the loss floor (balance - loss limit);
  3. the balance is at or above the goal line (balance + goal).
After each spin:
  4. the balance is below the loss floor;
  5. the balance is at or above the goal line.
The outcome is named by the final balance: Won at the goal line, Lost below the
floor, Tied back at the starting balance, and Table Limit otherwise, which also
covers a next bet that did not fit above the floor. The summary, the picture
and the report say which stop it was.
"""
