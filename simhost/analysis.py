"""Success estimates and the best base unit, with progress shown.

Orvanta_Percentage calls Orvanta_Simulator, and Orvanta_Optimal_Base_Unit
calls Orvanta_Percentage, by name through the module's namespace; wrapping
them there lets us count runs for the progress bar and collect each base
unit's estimate for the table, without running anything twice.
"""
import random
from dataclasses import dataclass

from . import engine
from .clock import VirtualClock
from .formatting import money, render_table
from .host import SimHost
from .progress import Progress

RUNS = 10000   # simulated sessions per estimate


@dataclass
class Estimate:
    base_unit: float
    fits: bool
    percent: float = None


def fits(unit, balance, goal, max_loss):
    return unit <= goal and unit <= balance and unit <= max_loss


def _counting(simulator, progress):
    def Orvanta_Simulator(*args, **kwargs):
        progress.step()
        return simulator(*args, **kwargs)
    return Orvanta_Simulator


def _namespace(seed):
    names = {}
    if seed is not None:
        # The module draws through its own `random`; give it a private seeded one.
        names["random"] = random.Random(seed)
    return names


def odds(units, balance, goal, max_loss, seed=None, username="simhost", progress=None):
    orv = engine.load()
    bar = Progress(RUNS * len(units), "Simulating sessions", enabled=progress)
    names = _namespace(seed)
    names["Orvanta_Simulator"] = _counting(orv.Orvanta_Simulator, bar)
    out = []
    try:
        with engine.patched(orv, **names):
            for i, unit in enumerate(units):
                bar.label = f"Base unit {money(unit)}: simulating sessions"
                pct = orv.Orvanta_Percentage(unit, balance, goal, max_loss, username, i > 0)
                out.append(Estimate(unit, fits(unit, balance, goal, max_loss), pct))
    finally:
        bar.close()
    return out


def best_unit(table, balance, goal, max_loss, casino="Simulated", currency="EUR", seed=None,
              username="simhost", progress=None):
    orv = engine.load()
    host = SimHost(VirtualClock())
    units = host.get_base_units(casino, table, currency)
    fitting = [u for u in units if fits(u, balance, goal, max_loss)]
    bar = Progress(RUNS * max(1, len(fitting)), "Simulating sessions", enabled=progress)
    seen = {}
    percentage = orv.Orvanta_Percentage

    def Orvanta_Percentage(*args, **kwargs):
        unit = args[0] if args else kwargs.get("base_unit")
        bar.label = f"Base unit {money(unit)}: simulating sessions"
        pct = percentage(*args, **kwargs)
        seen[unit] = pct
        return pct

    names = _namespace(seed)
    names.update(Rotamo=host.module(), Orvanta_Percentage=Orvanta_Percentage,
                 Orvanta_Simulator=_counting(orv.Orvanta_Simulator, bar))
    try:
        with engine.patched(orv, **names):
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
