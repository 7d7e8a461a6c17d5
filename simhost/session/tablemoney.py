"""Why the table's own money differs from the strategy's books: the table
settles the chips it laid on 13 pockets, the strategy books 11 by its own
rules. Said once, for the summary and the report alike."""
from ..base.formatting import money
from ..casino.catalogue import to_amount


def why_table_differs(result):
    """One sentence on why the table's own money result is not the booked
    one; None when they agree or nothing was booked."""
    rec = result.record
    try:
        diff = round(float(result.table_balance) - float(rec.balance), 2)
    except (AttributeError, TypeError, ValueError):
        return None
    if not diff:
        return None
    found = reasons(result)
    if found:
        return f"They differ by {diff:+,.2f} because " + "; ".join(found) + "."
    return (f"They differ by {diff:+,.2f} because the strategy books every bet by its own rules "
            "(11 pockets a sector, stakes rounded to cents) while the table settles the chips it held.")


def reasons(result):
    """Why the table's balance differs from the strategy's bookkeeping."""
    out = []
    edges = result.edge_hits()
    if edges:
        paid = sum(to_amount(r.returned) for r in edges)
        out.append(f"{len(edges)} spin(s) landed on a pocket the table covered (13 per bet) outside "
                   f"the strategy's 11-number sector: the table paid {money(paid)}, the strategy "
                   f"booked a loss")
    refused = result.table.refused
    if refused:
        kinds = sorted(f"{a} ({why})" for a, why in refused)
        out.append(f"{sum(refused.values())} action(s) refused by the table: {', '.join(kinds)}")
    plans = result.plans
    if plans.short:
        ask, made = plans.example
        out.append(f"{plans.short} bet(s) the table's chips could not make exactly "
                   f"(e.g. {to_amount(ask):.2f} per number laid as {to_amount(made):.2f})")
    return out
