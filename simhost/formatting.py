"""How amounts and tables of values are written for the player.

One formatter for every amount the command line, the summary and the
records show, so the same value reads the same everywhere: two decimals and
thousands separators as the table shows money, and the decimals a value
really has when it is finer than a cent (a base unit of 0.015 is not 0.02).
"""
import io
import math

from . import terminal

MAX_DECIMALS = 10


def money(value):
    """An amount with two decimals and thousands separators, more decimals
    when it has them (up to ten); anything that is not a number as it is."""
    try:
        x = float(value)
    except (TypeError, ValueError):
        return str(value)
    if not math.isfinite(x):
        return str(x)
    for places in range(2, MAX_DECIMALS + 1):
        text = f"{x:,.{places}f}"
        if float(text.replace(",", "")) == x:
            return text
    return f"{x:,.{MAX_DECIMALS}f}"


def cents_shown(x):
    """x as it is shown to the cent, with an amount that shows as zero made
    +0.0: a sum that came out at -0.0 or -1e-15 reads 0.00, never -0.00."""
    return 0.0 if round(x, 2) == 0 else x


def render_table(headers, rows, align, indent="", compact=False):
    """Columns under a header and a rule, as plain text (no colours).

    `align` holds one of "<" or ">" per column; cells are text already.
    `compact` sets the columns two spaces apart instead of three.
    Returns the lines, each after `indent`, without a final line break.
    """
    terminal.load()
    from rich import box           # rich only for the commands that print tables
    from rich.console import Console
    from rich.table import Table
    # A header rule of plain dashes: tables go to consoles and files in any
    # encoding, not only UTF-8.
    ruled = box.Box("    \n    \n -- \n    \n    \n    \n    \n    \n", ascii=True)
    table = Table(box=ruled, show_edge=False, pad_edge=False, padding=(0, 1, 0, 0) if compact else (0, 1))
    for h, a in zip(headers, align):
        table.add_column(h, justify="right" if a == ">" else "left", no_wrap=True)
    for r in rows:
        table.add_row(*r)
    buf = io.StringIO()
    Console(file=buf, width=1000, color_system=None, force_terminal=False, emoji=False,
            highlight=False, markup=False).print(table)
    lines = [indent + line.rstrip() for line in buf.getvalue().splitlines() if line.strip()]
    return "\n".join(lines)


def columns_that_fit(headers, rows, width, importance, compact=True):
    """The columns of a table that fit in `width` characters, as indices in
    the table's order: taken in order of `importance` (indices, the most
    important first) until the next one would not fit. The first is always
    kept."""
    from rich.cells import cell_len
    gap = 2 if compact else 3
    widths = [max([cell_len(h)] + [cell_len(r[i]) for r in rows]) for i, h in enumerate(headers)]
    kept, used = [], -gap
    for i in importance:
        if kept and used + gap + widths[i] > width:
            break
        kept.append(i)
        used += gap + widths[i]
    return sorted(kept)
