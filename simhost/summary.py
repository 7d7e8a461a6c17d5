"""The readable end-of-session summary printed by `play` and `demo`."""
from .formatting import money
from .locations import form_data_path
from .tables import TABLES, to_amount


def _field(lines, name, value):
    lines.append(f"  {name + ':':<18}{value}")


def header(opts, settings=None):
    """The session's first lines, known before it is played: table, settings, limits."""
    o = opts
    lines = [f"Orvanta at table {o.table} ({TABLES[o.table].title}), {o.casino} casino, {o.currency}"
             + (f", seed {o.seed}" if o.seed is not None else "")]

    def field(name, value):
        _field(lines, name, value)

    if o.form_appdata is not None:
        field("Settings from", f"{form_data_path(o.form_appdata)} (the saved form, read by the strategy)")
    sectors, progression, wait = settings or (o.sectors, o.progression, o.wait)
    played = round(o.base_unit, 2)
    field("Settings", f"sectors {sectors}, progression {progression}, wait {wait}, "
                      f"base unit {money(o.base_unit)}"
                      + (f" (staked as {money(played)} per number)" if played != o.base_unit else ""))
    field("Limits", f"balance {money(o.balance)}, goal line {money(o.balance + o.goal)}, "
                    f"loss floor {money(o.balance - o.max_loss)}")
    return "\n".join(lines)


def describe(result):
    o = result.options
    t = result.table
    lines = header(o, result.settings).split("\n")
    row = lines.append

    def field(name, value):
        _field(lines, name, value)

    if result.error is not None:
        field("Stopped", f"{type(result.error).__name__}: {result.error}")
    rec = result.record
    field("Outcome", result.headline or (rec.outcome if rec else "none (the session did not finish)"))
    bets, held = result.plans.settled(t.spins), len(result.bet_rounds())
    field("Spins", f"{t.spins:,}, bets on {bets:,}" + (f" (the table held chips on {held:,})" if held != bets else ""))
    if rec:
        field("Strategy balance", f"{money(rec.balance)} {o.currency}")
    field("Table balance", f"{money(result.table_balance)} {o.currency}")
    if rec:
        try:
            diff = round(float(result.table_balance) - float(rec.balance), 2)
        except (TypeError, ValueError):
            diff = None
        if diff:
            field("Difference", f"{diff:+,.2f} {o.currency} (table minus strategy)")
            for why in reasons(result):
                row(f"  {'':<18}- {why}")
        elif diff == 0:
            field("Difference", "none: the table agrees with the strategy")
        field("Session time", f"{rec.total_time}" + ("" if o.realtime else " at the table (simulated clock)")
              + (f", {result.elapsed:.2f} s here" if result.elapsed >= 0.005 else ", under 0.01 s here"))
    if result.session_id is not None:
        field("Record", f"{result.db_path} (session {result.session_id})")
    d = result.delivery
    if d is not None:
        if d.kind == "smtp":
            field("Report", f"sent through {d.where}")
        else:
            field("Report", d.where)
            if d.error:
                row(f"  {'':<18}(SMTP delivery failed: {d.error}; kept in the outbox)")
    if result.png_path:
        field("Picture", result.png_path)
    for problem in result.problems:
        field("Not written", problem)
    return "\n".join(lines)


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
