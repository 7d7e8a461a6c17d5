"""The live view of a watched session: one plain line per spin off a
terminal, a table redrawn in place on one."""
import io

from rich.console import Console

from simhost.session import session
from simhost.cli import watch
from simhost.casino.ledger import Ledger


def fed(view, results, paid=()):
    """Results dealt to the view; those in `paid` as the table paying them."""
    ledger = Ledger()
    balance = 10000
    with view:
        for r in results:
            ledger.append(r, 130, 360 if r in paid else 0, balance, (), 10)
            view.event("result", round=ledger[-1])


def test_off_a_terminal_each_spin_is_one_line_with_the_strategys_state():
    lines = []
    opts = session.Settings(sectors=[2, 5], wait=1, progression=[1.0, 2.0])
    view = watch.LiveView(([2, 5], [1.0, 2.0], 1), opts, 100.0, console=Console(file=io.StringIO()),
                          say=lines.append)
    fed(view, [28, 35, 29])
    assert lines == [
        watch.LEGEND,
        "spin 1  28  watching  misses 2:1* 5:1*  strategy 100.00  table 100.00 EUR",
        "spin 2  35  watching  sector 2 starts  misses 2:0 5:2*  strategy 100.00  table 100.00 EUR",
        "spin 3  29  bet sector 2, step 1  miss  0.10 x 13 = 1.30  misses 2:1* 5:3*  strategy 98.70  "
        "table 100.00 EUR",
    ]


def test_on_a_terminal_the_last_spins_stand_in_one_table_redrawn_in_place():
    buf = io.StringIO()
    opts = session.Settings(sectors=[2], wait=0)
    said = []
    view = watch.LiveView(([2], [1.0], 0), opts, 100.0,
                          console=Console(file=buf, force_terminal=True, width=140), say=said.append)
    fed(view, list(range(20)))
    text = buf.getvalue()
    assert not said and "Miss counts" in text and "Hit/miss" in text and text.count("Orvanta, live") > 20
    assert "stays primed, even at 0*" in " ".join(text.rsplit("Orvanta, live", 1)[1].split())
    last = text.rsplit("Orvanta, live", 1)[1]
    assert "│   20 │" in last and "│    8 │" not in last      # the last 12 spins only


def test_a_miss_the_table_paid_and_a_sector_primed_at_0_are_shown_as_such():
    """Sector 2's bet lays 28 and 25 beside its eleven pockets: the table pays
    them and the strategy books a miss. Sector 5, primed, has its pockets come
    up while sector 2 is bet on: its count goes to 0 and it stays primed."""
    lines = []
    opts = session.Settings(sectors=[2, 5], wait=1, progression=[1.0, 2.0])
    view = watch.LiveView(([2, 5], [1.0, 2.0], 1), opts, 100.0, console=Console(file=io.StringIO()),
                          say=lines.append)
    fed(view, [28, 35, 28, 36, 35], paid={28, 35})
    assert lines[1:] == [
        "spin 1  28  watching  misses 2:1* 5:1*  strategy 100.00  table 100.00 EUR",
        "spin 2  35  watching  sector 2 starts  misses 2:0 5:2*  strategy 100.00  table 100.00 EUR",
        "spin 3  28  bet sector 2, step 1  miss, but the table paid 28  0.10 x 13 = 1.30  misses 2:1* 5:3*  "
        "strategy 98.70  table 100.00 EUR",
        "spin 4  36  bet sector 2, step 2  miss  0.20 x 13 = 2.60  misses 2:2* 5:0*  strategy 96.10  "
        "table 100.00 EUR",
        "spin 5  35  bet sector 2, step 2  hit  0.20 x 13 = 2.60  misses 2:0* 5:1*  strategy 100.70  "
        "table 100.00 EUR",
    ]
