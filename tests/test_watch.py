"""The live view of a watched session: one plain line per spin off a
terminal, a table redrawn in place on one."""
import io

from rich.console import Console

from simhost import session, watch
from simhost.ledger import Ledger


def fed(view, results):
    ledger = Ledger()
    balance = 10000
    with view:
        for r in results:
            ledger.append(r, 0, 0, balance, (), 0)
            view.event("result", round=ledger[-1])


def test_off_a_terminal_each_spin_is_one_line_with_the_strategys_state():
    lines = []
    opts = session.Settings(sectors=[2, 5], wait=1, progression=[1.0, 2.0])
    view = watch.LiveView(([2, 5], [1.0, 2.0], 1), opts, 100.0, console=Console(file=io.StringIO()),
                          say=lines.append)
    fed(view, [28, 35, 29])
    assert lines == [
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
    assert not said and "Miss counts" in text and text.count("Orvanta, live") > 20
    last = text.rsplit("Orvanta, live", 1)[1]
    assert "│   20 │" in last and "│    8 │" not in last      # the last 12 spins only
