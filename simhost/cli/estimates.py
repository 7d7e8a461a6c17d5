"""Success estimates and the best base unit, with progress shown.

Orvanta_Optimal_Base_Unit calls Orvanta_Percentage, which calls
Orvanta_Simulator, by name through the module's namespace. The estimate is
fast only while that name holds the module's own simulator, so it is never
replaced here: progress moves once per estimate, by calling
Orvanta_Percentage ourselves or by wrapping that name for the best unit's
search, which also collects each unit's estimate without running anything
twice.
"""
import random
from dataclasses import dataclass

from ..host import engine
from ..base.formatting import money, render_table
from .progress import Progress

RUNS = 10000   # simulated sessions per estimate
SEED_HELP = ("seed the simulation for repeatable estimates: each base unit's estimate is drawn from the "
             "seed and that unit alone, so its figure is the same whatever other units are listed")


@dataclass
class Estimate:
    base_unit: float
    fits: bool
    percent: float = None


def fits(unit, balance, goal, max_loss):
    return unit <= goal and unit <= balance and unit <= max_loss


def unit_generator(seed, unit):
    """The generator of one unit's estimate: from the seed and the unit alone,
    so that a unit's figure does not depend on what else is estimated with it
    (a text seed is hashed the same way on every platform and run)."""
    return random.Random(f"orvanta-estimate:{seed}:{float(unit)!r}")


def _seeded(seed, unit):
    # The module draws through its own `random`; give it a private seeded one.
    return {} if seed is None else {"random": unit_generator(seed, unit)}


def _label(unit):
    return f"Base unit {money(unit)}: simulating {RUNS} sessions"


def odds(units, balance, goal, max_loss, seed=None, username="simhost", progress=None):
    orv = engine.load()
    bar = Progress(len(units), "Simulating sessions", enabled=progress)
    out = []
    try:
        for i, unit in enumerate(units):
            bar.relabel(_label(unit))
            with engine.patched(orv, **_seeded(seed, unit)):
                pct = orv.Orvanta_Percentage(unit, balance, goal, max_loss, username, i > 0)
            bar.step()
            out.append(Estimate(unit, fits(unit, balance, goal, max_loss), pct))
    finally:
        bar.close()
    return out


def best_unit(table, balance, goal, max_loss, casino="Simulated", currency="EUR", seed=None,
              username="simhost", progress=None):
    from ..casino.clock import VirtualClock
    from ..host.operations import SimHost          # the whole host only for this command
    orv = engine.load()
    host = SimHost(VirtualClock())
    units = host.get_base_units(casino, table, currency)
    fitting = [u for u in units if fits(u, balance, goal, max_loss)]
    bar = Progress(max(1, len(fitting)), "Simulating sessions", enabled=progress)
    seen = {}
    percentage = orv.Orvanta_Percentage

    def Orvanta_Percentage(*args, **kwargs):
        unit = args[0] if args else kwargs.get("base_unit")
        bar.relabel(_label(unit))
        with engine.patched(orv, **_seeded(seed, unit)):
            pct = percentage(*args, **kwargs)
        seen[unit] = pct
        bar.step()
        return pct

    try:
        with engine.patched(orv, Rotamo=host.module(), Orvanta_Percentage=Orvanta_Percentage):
            best, pct = orv.Orvanta_Optimal_Base_Unit(casino, table, currency, balance, goal,
                                                      max_loss, username)
    finally:
        bar.close()
    table_rows = [Estimate(u, u in seen, seen.get(u)) for u in units]
    return (best, pct), table_rows


def format_table(rows, best=None, fits_column=True):
    headers = ["Base unit"] + (["Fits"] if fits_column else []) + ["Estimate"]
    align = [">"] + ([">"] if fits_column else []) + [">"]
    if best is not None:
        headers.append("")
        align.append("<")
    cells = []
    for r in rows:
        cell = [money(r.base_unit)] + (["yes" if r.fits else "no"] if fits_column else [])
        cell.append(f"{r.percent:.2f} %" if r.percent is not None else "-")
        if best is not None:
            cell.append("<- best" if r.base_unit == best and r.percent is not None else "")
        cells.append(cell)
    return render_table(headers, cells, align, indent="  ")
