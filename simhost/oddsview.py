"""The exact odds of the player's own settings, beside the module's estimate:
rows per base unit, their table, their JSON and the picture of the final
balance."""
import math
from dataclasses import dataclass

from . import pngfile
from .formatting import money, render_table
from .tables import TABLES, to_amount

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

    @property
    def margin(self):
        """Half-width of the estimate's 95 % interval, in percentage points."""
        if self.estimate_percent is None:
            return None
        p = self.estimate_percent / 100
        return 196 * math.sqrt(p * (1 - p) / 10000)

    def to_json(self):
        return {"base_unit": self.base_unit, "estimate_percent": self.estimate_percent,
                "estimate_margin": self.margin, "offline": self.offline.to_json(),
                "live": self.live.to_json()}


# Where a person waits (play, the served page), the offline model's chains
# beyond what the compiled solve takes are solved only up to this size.
INTERACTIVE_OFFLINE_STATES = 20_000


def exact(unit, s, max_states=None, interactive=False):
    """The offline and the live odds of one base unit. `interactive`: solved
    only as far as that takes no noticeable time, else reported unsolved."""
    from . import odds      # NumPy and SciPy only for the commands that solve
    kw = {} if max_states is None else {"max_states": max_states}
    off_kw = dict(kw, max_states=min(kw.get("max_states", INTERACTIVE_OFFLINE_STATES),
                                      INTERACTIVE_OFFLINE_STATES)) if interactive else kw
    off = odds.offline_odds(unit, s.balance, s.goal, s.max_loss, **off_kw)
    live = odds.live_odds(unit, s.progression, s.balance, s.goal, s.max_loss, table_max=s.table_max,
                          sectors=s.sectors, wait=s.wait, interactive=interactive, **kw)
    return off, live


def rows(units, estimates, s):
    """One UnitOdds per base unit; `estimates` maps a unit to its estimate."""
    out = []
    for u in units:
        off, live = exact(u, s)
        out.append(UnitOdds(u, estimates.get(u), off, live))
    return out


def _pct(p):
    return "-" if p is None else f"{p * 100:.2f} %"


def format_rows(rows, best=None, currency="EUR"):
    headers = ["Base unit", "Estimate (95 %)", "Offline exact", "Won", "Lost", "Tied", "Table Limit",
               "Bets", f"Staked {currency}", f"Final {currency}"]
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
                f"{lv.expected_bets:,.1f}", f"{lv.expected_staked:,.2f}", f"{lv.expected_balance:,.2f}"]
        cell = [money(r.base_unit), est, _pct(r.offline.yes) if r.offline.solved else "too large"]
        cell += live_cells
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
    lines = ["Exact odds of these settings (as the strategy books them): "
             + ", ".join(f"{k} {_pct(lv.outcomes[k])}" for k in OUTCOMES)]
    lines.append(f"  expected {lv.expected_bets:,.1f} bets, {lv.expected_staked:,.2f} {currency} staked, "
                 f"final booked balance {lv.expected_balance:,.2f} {currency} on average "
                 f"({lv.states:,} states)")
    if lv.expected_spins is not None:
        lines.append(f"  expected spins including watching: {lv.expected_spins:,.1f}")
    if balance is not None:
        lines.append(f"  at a table covering 13 pockets per bet the money result is "
                     f"{lv.expected_table_result:+,.2f} {currency} on average, not the booked "
                     f"{lv.expected_balance - round(balance, 2):+,.2f}")
    return lines


def picture(r, s, path, currency="EUR"):
    """PNG of the distribution of the final booked balance, goal line and floor marked."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    lv = r.live
    fig = Figure(figsize=(8, 4.5), dpi=100)
    ax = fig.add_subplot()
    if lv.final_balances:
        xs, ps = zip(*lv.final_balances)
        width = max(0.01, min((b - a for a, b in zip(xs, xs[1:])), default=1.0))
        ax.bar(xs, ps, width=width, color="#3b6ea5")
    ax.axvline(lv.goal_line, color="#2a9d3a", linestyle="--", label=f"goal line {lv.goal_line:,.2f}")
    ax.axvline(lv.loss_floor, color="#c0392b", linestyle="--", label=f"loss floor {lv.loss_floor:,.2f}")
    ax.set_xlabel(f"final booked balance ({currency})")
    ax.set_ylabel("probability")
    steps = ", ".join(f"{m:g}" for m in s.progression)
    settings = (f"base unit {money(r.base_unit)}, progression {steps}; balance {money(s.balance)}, "
                f"goal {money(s.goal)}, loss limit {money(s.max_loss)}; table {s.table}")
    chances = ", ".join(f"{name} {_pct(lv.outcomes.get(name, 0.0))}" for name in ("Won", "Lost", "Tied", "Table Limit")
                        if lv.outcomes.get(name))
    fig.suptitle("Final booked balance of a session" if lv.solved else "State space too large to solve",
                 x=0.02, y=0.97, ha="left", fontweight="bold")
    fig.subplots_adjust(top=0.8)
    ax.set_title(f"{settings}\n{chances}" if lv.solved else settings, loc="left", fontsize=9)
    ax.legend(loc="upper center")
    pngfile.save(fig, path)  # never seen half written
    return path
