"""The exact odds of the player's own settings, beside the module's estimate:
rows per base unit, their table, their JSON and the picture of the final
balance."""
import math
from dataclasses import dataclass

from ..base import pngfile
from ..base.formatting import cents_shown, money, render_table
from ..casino.catalogue import TABLES, to_amount

# One plain sentence on what the module's estimate is, everywhere it is shown.
ESTIMATE_IS = ("The module's estimate samples its own fixed offline model (8 numbers, a 27-step "
               "progression, 10000 sessions); it does not describe the live strategy you play, whose "
               "exact odds for your own sectors, progression and table are shown beside it.")
DURATION_NOTE = ("Sectors and the wait change how long a session takes, not its outcome: watched "
                 "spins move nothing and every bet hits its 11 numbers with chance 11/37.")
OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")   # the strategy's outcome names
# Interactive use (play, the served page) solves at most this many states.
INTERACTIVE_STATES = 400_000


@dataclass
class Settings:
    progression: list
    balance: float
    goal: float
    max_loss: float
    table: str = "classic"
    sectors: list = None
    wait: int = 0

    @property
    def table_max(self):
        return to_amount(TABLES[self.table].max_number) if self.table else None


@dataclass
class UnitOdds:
    base_unit: float
    estimate_percent: float        # the module's Orvanta_Percentage, or None
    offline: object                # odds.OfflineOdds
    live: object                   # odds.LiveOdds
    money: object = None           # odds.money.Money: the real money of a session, when solved

    @property
    def margin(self):
        """Half-width of the estimate's 95 % interval, in percentage points."""
        if self.estimate_percent is None:
            return None
        p = self.estimate_percent / 100
        return 196 * math.sqrt(p * (1 - p) / 10000)

    def to_json(self):
        live = {k: 0.0 if isinstance(v, float) and v == 0 else v for k, v in self.live.to_json().items()}
        out = {"base_unit": self.base_unit, "estimate_percent": self.estimate_percent,
               "estimate_margin": self.margin, "offline": self.offline.to_json(), "live": live}
        # The real money, and Table Limit by what stopped the strategy.
        out["money"] = self.money.to_json() if self.money is not None else None
        if self.money is not None:
            from . import money as real
            out["live"]["table_limit"] = {"floor": self.money.table_limit[real.rules.LOSS_FLOOR],
                                          "table_max": self.money.table_limit[real.rules.TABLE_MAXIMUM]}
        return out


# Where a person waits (play, the served page), the offline model's chains
# beyond what the compiled solve takes are solved only up to this size.
INTERACTIVE_OFFLINE_STATES = 20_000


def exact(unit, s, max_states=None, interactive=False):
    """The offline and the live odds of one base unit. `interactive`: solved
    only as far as that takes no noticeable time, else reported unsolved."""
    from .. import exact as odds      # NumPy and SciPy only for the commands that solve
    kw = {} if max_states is None else {"max_states": max_states}
    off_kw = dict(kw, max_states=min(kw.get("max_states", INTERACTIVE_OFFLINE_STATES),
                                      INTERACTIVE_OFFLINE_STATES)) if interactive else kw
    off = odds.offline_odds(unit, s.balance, s.goal, s.max_loss, **off_kw)
    live = odds.live_odds(unit, s.progression, s.balance, s.goal, s.max_loss, table_max=s.table_max,
                          sectors=s.sectors, wait=s.wait, interactive=interactive, **kw)
    return off, live


def rows(units, estimates, s):
    """One UnitOdds per base unit; `estimates` maps a unit to its estimate."""
    from . import money as real
    out = []
    for u in units:
        off, live = exact(u, s)
        out.append(UnitOdds(u, estimates.get(u), off, live,
                            real.of_live(u, s.progression, s.balance, s.goal, s.max_loss, s.table_max, live)))
    return out


def _pct(p):
    return "-" if p is None else f"{p * 100:.2f} %"


def format_rows(rows, best=None, currency="EUR"):
    headers = ["Base unit", "Estimate (95 %)", "Offline exact", "Won", "Lost", "Tied", "Table Limit",
               "Bets", f"Staked {currency}", f"Final {currency}", f"Real {currency}", "Ahead"]
    align = [">"] * len(headers)
    if best is not None:
        headers.append("")
        align.append("<")
    cells = []
    for r in rows:
        est = "-" if r.estimate_percent is None else f"{r.estimate_percent:.2f} ± {r.margin:.2f} %"
        lv = r.live
        if not lv.solved:
            live_cells = [f"too large ({lv.states:,} states)", "", "", "", "", "", ""]
        elif lv.never and lv.never > 0:
            live_cells = ["never ends" if lv.never >= 1 - 1e-12 else _pct(lv.outcomes["Won"]),
                          "", "", "", "-", "-", "-"]
        else:
            live_cells = [_pct(lv.outcomes[k]) for k in OUTCOMES] + [
                f"{lv.expected_bets:,.1f}", f"{cents_shown(lv.expected_staked):,.2f}",
                f"{cents_shown(lv.expected_balance):,.2f}"]
        cell = [money(r.base_unit), est, _pct(r.offline.yes) if r.offline.solved else "too large"]
        cell += live_cells
        # The real money: its expected result and the chance of leaving ahead (~: estimated).
        m = r.money
        cell += ["-", "-"] if m is None else [f"{m.expected:+,.2f}", _pct(m.ahead) + ("" if m.exact else " ~")]
        if best is not None:
            cell.append("<- best" if r.base_unit == best else "")
        cells.append(cell)
    return render_table(headers, cells, align, indent="  ")


def describe_live(r, currency="EUR", balance=None):
    """A few lines on one unit's live odds: outcomes, expectations, duration, table money."""
    lv = r.live
    if not lv.solved:
        if r.estimate_percent is None:
            return [f"Exact odds: {lv.notes[0]}; no estimate is shown either."]
        return [f"Exact odds: {lv.notes[0]}; the module's estimate is shown instead: "
                f"{r.estimate_percent:.2f} ± {r.margin:.2f} % of sessions reach the goal "
                f"(its own offline model, not these settings)."]
    if lv.never:
        return [f"Exact odds: {lv.notes[0]}."]
    if lv.expected_bets == 0:
        return [f"Exact odds: {before_the_first_bet(lv)}; nothing is staked and the balance stays "
                f"{money(lv.expected_balance)} {currency}."]
    lines = ["Exact odds of these settings (as the strategy books them): "
             + ", ".join(f"{k} {_pct(lv.outcomes[k])}" for k in OUTCOMES)]
    lines.append(f"  expected {lv.expected_bets:,.1f} bets, {lv.expected_staked:,.2f} {currency} staked, "
                 f"final booked balance {lv.expected_balance:,.2f} {currency} on average "
                 f"({lv.states:,} states)")
    if lv.expected_spins is not None:
        lines.append(f"  expected spins including watching: {lv.expected_spins:,.1f}")
    if balance is not None:
        lines.append(f"  at a table covering 13 pockets per bet the money result is "
                     f"{cents_shown(lv.expected_table_result):+,.2f} {currency} on average, not the booked "
                     f"{cents_shown(lv.expected_balance - round(balance, 2)):+,.2f}")
    lines.extend(money_lines(r, currency))
    return lines


def money_lines(r, currency="EUR"):
    """Table Limit by its cause, and the real money: the chance of leaving ahead."""
    m = r.money
    if m is None:
        return []
    from . import money as real
    lines = [f"  {text}" for text in real.split_words(m)]
    how = (f"exact, {m.states:,} states" if m.exact else
           f"estimated from {m.sessions:,} seeded sessions, ± {m.margin * 100:.2f} % at 95 %")
    lines.append(f"  real money: {m.expected:+,.2f} {currency} on average; leaves with more than it brought "
                 f"in {m.ahead * 100:.2f} % of sessions ({how})")
    return lines


def before_the_first_bet(lv):
    """What ends a session that never bets, in the player's words."""
    ending = max(OUTCOMES, key=lambda k: lv.outcomes.get(k, 0.0))
    if ending == "Won":
        return "the goal is reached before the first bet"
    return f"the session ends as {ending} before the first bet"


def picture(r, s, path, currency="EUR"):
    """PNG of the final booked balance and, below it, of the real money at
    the end of a session: binned, in percent, mean, goal line and floor marked."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    from . import money as real
    lv = r.live
    panels = [("final booked balance", lv.final_balances, lv.expected_balance)]
    if r.money is not None:
        label = "real money at the end" + ("" if r.money.exact else " (estimated)")
        panels.append((label, r.money.distribution, r.money.initial + r.money.expected))
    fig = Figure(figsize=(8, 4.5 + 2.5 * (len(panels) - 1)), dpi=100)
    axes = fig.subplots(len(panels), 1, squeeze=False)[:, 0]
    for ax, (what, dist, mean) in zip(axes, panels):
        if dist:
            lefts, widths, percents = real.bins(dist)
            ax.bar(lefts, percents, width=widths, align="edge", color="#3b6ea5", edgecolor="white", linewidth=0.3)
        ax.axvline(lv.goal_line, color="#2a9d3a", linestyle="--", label=f"goal line {lv.goal_line:,.2f}")
        ax.axvline(lv.loss_floor, color="#c0392b", linestyle="--", label=f"loss floor {lv.loss_floor:,.2f}")
        if mean is not None:
            ax.axvline(mean, color="#222222", linestyle=":", label=f"mean {mean:,.2f}")
        ax.set_xlabel(f"{what} ({currency})")
        ax.set_ylabel("% of sessions")
        ax.legend(loc="upper center", fontsize=8)
    steps = ", ".join(f"{m:g}" for m in s.progression)
    settings = (f"base unit {money(r.base_unit)}, progression {steps}; balance {money(s.balance)}, "
                f"goal {money(s.goal)}, loss limit {money(s.max_loss)}; table {s.table}")
    chances = ", ".join(f"{name} {_pct(lv.outcomes.get(name, 0.0))}" for name in ("Won", "Lost", "Tied", "Table Limit")
                        if lv.outcomes.get(name))
    if r.money is not None:
        chances += f"; ahead in real money {_pct(r.money.ahead)}"
    title = "Final booked balance of a session" + (" and the real money" if r.money is not None else "")
    fig.suptitle(title if lv.solved else "State space too large to solve",
                 x=0.02, y=0.98, ha="left", fontweight="bold")
    fig.subplots_adjust(top=0.86 if len(panels) > 1 else 0.8, hspace=0.45)
    axes[0].set_title(f"{settings}\n{chances}" if lv.solved else settings, loc="left", fontsize=9)
    pngfile.save(fig, path)  # never seen half written
    return path
