"""The live view of a session played at a watchable pace (`play --realtime`).

The table tells the view each result it deals; the view follows the
strategy's state from it (`tracker`) and shows, per spin, the result, hit or
miss, the primed sectors and their miss counts, the step, the stake and both
balances. On a terminal the last spins stand in a table redrawn in place by
rich; anywhere else each spin is one plain line.
"""
from ..base.formatting import money
from ..casino.catalogue import to_amount
from ..session.tracker import Tracker

SHOWN = 12      # spins kept in the terminal's table

# What the columns mean, shown under the terminal's table and once before
# the plain lines.
LEGEND = ("Misses: spins in a row that each sector's pockets have not come up. * primed: the count has "
          "reached the wait, and the sector stays primed, even at 0*, when its pockets came up while "
          "another sector was bet on, until a result in it starts a bet on it. A bet lays 13 pockets "
          "and the strategy counts 11 of them as hits: a miss the table paid is a result on one of the "
          "other two.")


class LiveView:
    def __init__(self, settings, opts, table_max, console=None, say=None):
        sectors, progression, wait = settings
        self.tracker = Tracker(sectors, progression, wait, opts.base_unit, opts.balance, opts.goal,
                               opts.max_loss, table_max)
        self.currency = opts.currency
        self.console = console
        self.say = say or (lambda text: None)
        self.rows = []
        self.refused = []
        self._live = None

    # --- the session's events ------------------------------------------------
    def event(self, kind, **info):
        if kind == "result":
            self._result(info["round"])
        elif kind == "rejected":
            self.refused.append(f"table refused {info['action']}: {info['reason']}")

    def _result(self, r):
        t = self.tracker
        if t.ended:
            return
        s = t.spin(r.result)
        if s.action == "stop":       # the strategy stops before this window: nothing was played
            return
        row = self._row(s, to_amount(r.balance), r.returned > 0)
        self.rows = (self.rows + [row])[-SHOWN:]
        if self._live is not None:
            self._live.update(self._render(), refresh=True)
        else:
            line = "  ".join(c for c in row if c)
            self.say(line + "".join(f"\n   {x}" for x in self.refused))
        self.refused = []

    def _row(self, s, table_balance, paid):
        t = self.tracker
        if s.action == "bet":
            what = f"bet sector {s.sector}, step {s.step}"
            hit = "hit" if s.hit else f"miss, but the table paid {s.result}" if paid else "miss"
            stake = f"{money(s.stake)} x 13 = {money(s.bet)}"
        else:
            what, hit, stake = "watching", "", ""
            if s.activated:
                hit = f"sector {s.activated} starts"
        counts = " ".join(f"{k}:{n}" + ("*" if t.primed[k] else "") for k, n in t.miss.items())
        return [f"spin {s.number}", f"{s.result:>2}", what, hit, stake, f"misses {counts}",
                f"strategy {money(s.balance)}", f"table {money(table_balance)} {self.currency}"]

    # --- the terminal ----------------------------------------------------------
    def _render(self):
        from rich.table import Table
        table = Table(title="Orvanta, live (* primed)", caption=LEGEND, caption_justify="left", expand=False)
        for name, justify in (("Spin", "right"), ("Result", "right"), ("Doing", "left"), ("Hit/miss", "left"),
                              ("Stake", "right"), ("Miss counts", "left"), ("Strategy", "right"),
                              ("Table", "right")):
            table.add_column(name, justify=justify, no_wrap=True)
        for row in self.rows:
            table.add_row(row[0].removeprefix("spin "), row[1], row[2], row[3], row[4],
                          row[5].removeprefix("misses "), row[6].removeprefix("strategy "),
                          row[7].removeprefix("table "))
        return table

    def __enter__(self):
        if self.console is not None and self.console.is_terminal:
            from rich.live import Live
            self._live = Live(self._render(), console=self.console, auto_refresh=False, transient=False)
            self._live.__enter__()
        else:
            self.say(LEGEND)
        return self

    def __exit__(self, *exc):
        if self._live is not None:
            self._live.__exit__(*exc)
            self._live = None
        return False
