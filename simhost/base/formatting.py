"""How amounts and tables of values are written for the player.

One formatter for every amount the command line, the summary and the
records show, so the same value reads the same everywhere: two decimals and
thousands separators as the table shows money, and the decimals a value
really has when it is finer than a cent (a base unit of 0.015 is not 0.02).
"""
import math
import unicodedata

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


def cell_width(text):
    """Columns `text` takes on a terminal: two for a wide character, none for
    a combining one."""
    if text.isascii():
        return len(text)
    return sum(0 if unicodedata.combining(ch) else 2 if unicodedata.east_asian_width(ch) in "WF" else 1
               for ch in text)


def render_table(headers, rows, align, indent="", compact=False):
    """Columns under a header and a rule, as plain text (no colours).

    `align` holds one of "<" or ">" per column; cells are text already.
    `compact` sets the columns two spaces apart instead of three.
    Returns the lines, each after `indent`, without a final line break;
    lines left blank are dropped and trailing spaces are not written.
    """
    widths = [max([cell_width(h)] + [cell_width(r[i]) for r in rows]) for i, h in enumerate(headers)]
    gap = "  " if compact else "   "

    def line(cells):
        parts = []
        for text, width, side in zip(cells, widths, align):
            if side == ">":
                text = text.rstrip(" ")       # a right-aligned cell ends at its last character
                parts.append(" " * (width - cell_width(text)) + text)
            else:
                parts.append(text + " " * (width - cell_width(text)))
        return gap.join(parts)
    # A header rule of plain dashes: tables go to consoles and files in any
    # encoding, not only UTF-8.
    rule = "-" * (sum(widths) + len(gap) * (len(widths) - 1))
    lines = [line(headers), rule] + [line(r) for r in rows]
    return "\n".join(indent + text.rstrip() for text in lines if text.strip())


def columns_that_fit(headers, rows, width, importance, compact=True):
    """The columns of a table that fit in `width` characters, as indices in
    the table's order: taken in order of `importance` (indices, the most
    important first) until the next one would not fit. The first is always
    kept."""
    gap = 2 if compact else 3
    widths = [max([cell_width(h)] + [cell_width(r[i]) for r in rows]) for i, h in enumerate(headers)]
    kept, used = [], -gap
    for i in importance:
        if kept and used + gap + widths[i] > width:
            break
        kept.append(i)
        used += gap + widths[i]
    return sorted(kept)
