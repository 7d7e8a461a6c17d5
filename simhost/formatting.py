"""How amounts and tables of values are written for the player."""


def money(value):
    """An amount with two decimals and thousands separators; anything else as it is."""
    try:
        return f"{float(value):,.2f}"
    except (TypeError, ValueError):
        return str(value)


def render_table(headers, rows, align, indent=""):
    """Columns padded to their widest cell under a header and a rule of dashes.

    `align` holds one of "<" or ">" per column; cells are text already.
    Returns the lines, each after `indent`, without a final line break.
    """
    widths = [max(len(h), *(len(r[i]) for r in rows)) if rows else len(h) for i, h in enumerate(headers)]

    def line(cells):
        return (indent + "  ".join(f"{c:{a}{w}}" for c, w, a in zip(cells, widths, align))).rstrip()
    rule = indent + "  ".join("-" * w for w in widths)
    return "\n".join([line(headers), rule] + [line(r) for r in rows])
