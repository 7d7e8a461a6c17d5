"""The readable end-of-session summary printed by `play` and `demo`."""
from ..base import rules
from ..base.formatting import money
from ..base.locations import form_data_path
from ..session.session import Written
from ..session.tablemoney import reasons, why_table_differs  # noqa: F401  (summary's own lines)
from ..casino.table import TableClosed
from ..casino.catalogue import TABLES, to_amount


def _field(lines, name, value):
    lines.append(f"  {name + ':':<18}{value}")


def header(opts, settings=None, form_appdata=None):
    """The session's first lines, known before it is played: table, settings, limits."""
    o = opts
    lines = [f"Orvanta at table {o.table} ({TABLES[o.table].title}), {o.casino} casino, {o.currency}"
             + (f", seed {o.seed}" if o.seed is not None else "")]

    def field(name, value):
        _field(lines, name, value)

    if form_appdata is not None:
        field("Settings from", f"{form_data_path(form_appdata)} (the saved form, read by the strategy)")
    sectors, progression, wait = settings or o.triple
    sectors, progression = list(sectors), list(progression)
    played = rules.step(o.base_unit, 1.0).per_number
    field("Settings", f"sectors {sectors}, progression {progression}, wait {wait}, "
                      f"base unit {money(o.base_unit)}"
                      + (f" (staked as {money(played)} per number)" if played != o.base_unit else ""))
    m = rules.Money.of(o.balance, o.goal, o.max_loss)
    field("Limits", f"balance {money(o.balance)}, goal line {money(m.goal_line)}, "
                    f"loss floor {money(m.floor)}")
    return "\n".join(lines)


def stopped(error):
    """Why the strategy's call ended early, in the player's words."""
    if isinstance(error, TableClosed):
        return f"{error} (its spin limit, --max-spins), before the strategy reached a stop"
    return f"{type(error).__name__}: {error}"


def no_chips(result):
    """Every stake of the progression rounds to 0.00: bets are booked, no chips laid."""
    o = result.options
    return all(s.per_number == 0 for s in rules.steps(o.base_unit, result.settings[1]))


def spins_line(result):
    t = result.table
    bets, held = result.plans.settled(t.spins), len(result.bet_rounds())
    if bets and not held and no_chips(result):
        return f"{t.spins:,}; bets of 0.00 were booked on {bets:,} and no chips were laid (every stake rounds to 0.00)"
    return f"{t.spins:,}, bets on {bets:,}" + (f" (the table held chips on {held:,})" if held != bets else "")


def describe(result, written=None):
    o = result.options
    t = result.table
    lines = header(o, result.settings, result.wiring.form_appdata).split("\n")
    row = lines.append

    def field(name, value):
        _field(lines, name, value)

    if result.error is not None:
        field("Stopped", stopped(result.error))
    elif result.signal is not None:
        from ..session.interrupts import signal_name
        field("Stopped", f"by {signal_name(result.signal)}, as by Ctrl+C: what was played is recorded")
    rec = result.record
    field("Outcome", result.headline or (rec.outcome if rec else "none (the session did not finish)"))
    field("Spins", spins_line(result))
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
    w = written or Written()
    if w.session_id is not None:
        field("Record", f"{w.db_path} (session {w.session_id})")
    d = w.delivery
    if d is not None:
        if d.kind == "smtp":
            field("Report", f"sent through {d.where}")
        else:
            field("Report", d.where)
            if d.error:
                row(f"  {'':<18}(SMTP delivery failed: {d.error}; kept in the outbox)")
    if w.png_path:
        field("Picture", w.png_path)
    for problem in w.problems:
        field("Not written", problem)
    return "\n".join(lines)
