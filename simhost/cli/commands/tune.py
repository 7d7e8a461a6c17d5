"""`orvanta tune`: the strategy's settings with the best exact chance for the
player's money at a table, how close they come to the most any betting
system can reach, and what they mean for the real money."""
import json
import os
import shlex
import sys

from ...session import argtypes
from ...exact import view as oddsview
from ...base.formatting import money, render_table
from ...base.locations import GRAPHS, default_data_dir
from . import options
from .common import fail
from .oddscommon import duration as _duration, night_lines, percent as _pct

NAME = "tune"


def _percent(text):
    x = argtypes.non_negative(text)
    if x > 100:
        raise argtypes.Invalid(f"a chance is at most 100 (%), not {text!r}")
    return x


def add_parser(sub):
    p = sub.add_parser(NAME,
                       description="Search the strategy's own settings (base unit and progression) for the "
                                   "highest exact chance of reaching the goal with your balance, goal, loss "
                                   "limit and table. Every setting is scored by the exact chain of the live "
                                   "strategy, never by sampling. Shows the best few side by side with their "
                                   "real-money figures, how far the best is from the most any betting system "
                                   "can reach, and the command that plays it.")
    options.money(p)
    options.table(p)
    p.add_argument("--progression", type=argtypes.progression_list, nargs="+", action=argtypes.Joined,
                   default=[1.0], metavar="MULTIPLIER",
                   help=f"your current multipliers, {argtypes.LISTS}, shown beside the best (default 1)")
    p.add_argument("--sectors", type=argtypes.sector_list, nargs="+", action=argtypes.Joined, default=[1],
                   metavar="SECTOR", help="sectors for the command to play and the duration (default 1)")
    p.add_argument("--wait", type=argtypes.count, default=0,
                   help="misses in a row that prime a sector, for the command and the duration (default 0)")
    p.add_argument("--max-steps", type=argtypes.count, default=6, metavar="N",
                   help="multipliers in a progression at most (default 6)")
    p.add_argument("--max-bet", type=argtypes.positive, metavar="AMOUNT",
                   help="the most one bet (13 stakes) may lay")
    p.add_argument("--objective", choices=("won", "loss"), default="won",
                   help="won: the highest chance of reaching the goal (default); loss: the least expected "
                        "real-money loss among settings that win at least --min-won")
    p.add_argument("--min-won", type=_percent, default=50.0, metavar="PERCENT",
                   help="with --objective loss: the least chance of winning accepted, in %% (default 50)")
    p.add_argument("--top", type=argtypes.count, default=5, metavar="N", help="settings shown (default 5)")
    options.night(p)
    p.add_argument("--json", action="store_true", help="print one JSON object instead of the table")
    p.add_argument("--picture", action="store_true",
                   help="draw the frontier (chance of winning against expected real-money loss of every "
                        "setting scored) as a PNG in the data folder's graphs/")
    options.data(p)
    options.progress(p)
    return p


def play_command(c, args):
    """The exact command that plays a setting."""
    words = ["orvanta", "play", "--base-unit", money(c.base_unit).replace(",", ""),
             "--progression", ",".join(f"{m:g}" for m in c.progression),
             "--balance", f"{args.balance:g}", "--goal", f"{args.goal:g}", "--max-loss", f"{args.max_loss:g}",
             "--table", args.table]
    if list(args.sectors) != [1]:
        words += ["--sectors", ",".join(map(str, args.sectors))]
    if args.wait:
        words += ["--wait", str(args.wait)]
    if args.casino != "Simulated":
        words += ["--casino", args.casino]
    if args.currency != "EUR":
        words += ["--currency", args.currency]
    return shlex.join(words)


def rows_of(shown, s, args):
    """Full odds rows (as `odds --json` gives them) of the settings shown."""
    from ...exact import money as real
    from ...exact import night, tune
    per_spin = tune.seconds_per_spin(s.table)
    out = []
    for c in shown:
        ss = oddsview.Settings(list(c.progression), s.balance, s.goal, s.max_loss, table=s.table,
                               sectors=s.sectors, wait=s.wait)
        off, live = oddsview.exact(c.base_unit, ss)
        m = real.of_live(c.base_unit, list(c.progression), s.balance, s.goal, s.max_loss, s.table_max, live)
        row = oddsview.UnitOdds(c.base_unit, None, off, live, m)
        hours = None if live.expected_spins is None else live.expected_spins * per_spin / 3600
        nt = None
        if args.sessions > 1 and m is not None:
            nt = night.night(m, args.sessions, risk=args.risk, hours_per_session=hours)
        out.append((c, row, hours, nt))
    return out


def to_json(tuned, rows, args):
    booked, real = tuned.limit
    cands = []
    for c, row, hours, nt in rows:
        j = row.to_json()
        j["progression"] = list(c.progression)
        j["expected_hours"] = hours
        j["command"] = play_command(c, args)
        if nt is not None:
            j["night"] = nt.to_json()
        cands.append(j)
    return {"limit": {"Won": booked.won, "money": real.won, "tolerance": max(booked.tolerance, real.tolerance),
                      "first_stake": booked.first_stake, "states": booked.states, "why": _why()},
            "objective": args.objective, "min_won": args.min_won / 100 if args.objective == "loss" else None,
            "scored": len(tuned.scored), "seconds": tuned.seconds,
            "current": None if tuned.current is None else
            {"base_unit": tuned.current.base_unit, "progression": list(tuned.current.progression),
             "Won": tuned.current.won, "expected_loss": tuned.current.loss},
            "candidates": cands, "notes": tuned.notes}


def _why():
    from ...exact import limit
    return limit.WHY


def print_text(tuned, rows, args, out, after_bar=False):
    booked, real = tuned.limit
    cur = args.currency
    # A blank line parts the result from a progress bar above it, and only then.
    print(("\n" if after_bar else "") + f"Best settings for a balance of {money(args.balance)}, goal {money(args.goal)}, loss limit "
          f"{money(args.max_loss)} at table {args.table} (up to {args.max_steps} steps"
          + (f", bets of at most {money(args.max_bet)}" if args.max_bet else "")
          + f"): {len(tuned.scored):,} settings scored exactly in {tuned.seconds:.1f} s, best by "
          + f"{tuned.objective.describe()}.", file=out)
    if not rows or rows[0][0].won <= 0:
        print("No setting of the strategy can reach the goal with this money at this table.", file=out)
        rows = []
    headers = ["", "Base unit", "Progression", "Won", "Lost", "Tied", "Table Limit", "Bets", f"Staked {cur}",
               f"Real result {cur}", "Ahead", "Duration"]
    cells = []
    for i, (c, row, hours, _) in enumerate(rows, 1):
        lv, m = row.live, row.money
        cells.append([str(i), money(c.base_unit), ", ".join(f"{x:g}" for x in c.progression)]
                     + [_pct(lv.outcomes.get(k)) for k in oddsview.OUTCOMES]
                     + [f"{lv.expected_bets:,.1f}", f"{lv.expected_staked:,.2f}",
                        "-" if m is None else f"{m.expected:+,.2f}",
                        "-" if m is None else _pct(m.ahead) + ("" if m.exact else " ~"), _duration(hours)])
    if rows:
        print(render_table(headers, cells, [">", ">", "<"] + [">"] * 9, indent="  "), file=out)
        print("\nReal result: the expected money won or lost at the table, which pays on all 13 pockets "
              "(-staked/37); Ahead: the chance of leaving with more money than brought"
              + ("" if all(r[1].money is None or r[1].money.exact for r in rows) else " (~: estimated)") + ".",
              file=out)
    print(f"\nThe most any betting system can reach with this money at this table: {_pct(booked.won)} as the "
          f"strategy books hits, {_pct(real.won)} in real money (a hit on any of the 13 pockets).", file=out)
    print(f"  Why: {_why()}.", file=out)
    if rows:
        best = rows[0][0]
        print(f"  The best setting reaches {_pct(best.won)}, {(booked.won - best.won) * 100:.2f} points below "
              "the limit.", file=out)
    if tuned.current is not None:
        c = tuned.current
        print(f"Your settings (base unit {money(c.base_unit)}, progression "
              f"{', '.join(f'{x:g}' for x in c.progression)}) win {_pct(c.won)}.", file=out)
    for c, _, _, nt in rows[:1]:
        if nt is not None:
            for line in night_lines(nt, cur):
                print(line, file=out)
    for note in tuned.notes:
        print(f"Note: {note}.", file=out)
    if rows:
        print(f"\nPlay the best:\n  {play_command(rows[0][0], args)}", file=out)


def frontier(tuned, path, args):
    """PNG: chance of winning against expected real-money loss of every setting scored."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    from ...base import pngfile
    booked, _ = tuned.limit
    pts = [(c.loss, c.won * 100) for c in tuned.scored if c.loss != float("inf")]
    fig = Figure(figsize=(8, 5), dpi=100)
    ax = fig.add_subplot()
    if pts:
        xs, ys = zip(*pts)
        ax.scatter(xs, ys, s=6, color="#9bb3cf", label=f"{len(pts):,} settings scored")
    # The frontier: the best chance for each expected loss or less.
    front, top = [], -1.0
    for x, y in sorted(pts):
        if y > top:
            front.append((x, y))
            top = y
    if front:
        ax.step(*zip(*front), where="post", color="#3b6ea5", label="best for its loss")
    if tuned.best:
        b = tuned.best[0]
        ax.scatter([b.loss], [b.won * 100], s=60, color="#2a9d3a", zorder=3,
                   label=f"best: {money(b.base_unit)} × {', '.join(f'{m:g}' for m in b.progression)}")
    if tuned.current is not None and tuned.current.loss != float("inf"):
        c = tuned.current
        ax.scatter([c.loss], [c.won * 100], s=60, marker="s", color="#c0392b", zorder=3, label="your settings")
    ax.axhline(booked.won * 100, color="#222222", linestyle="--",
               label=f"limit of any system {booked.won * 100:.2f} %")
    ax.set_xlabel(f"expected real-money loss of a session ({args.currency})")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.legend(loc="best", fontsize=8)
    fig.suptitle("Settings scored by the tuner", x=0.02, y=0.97, ha="left", fontweight="bold")
    ax.set_title(f"balance {money(args.balance)}, goal {money(args.goal)}, loss limit {money(args.max_loss)}; "
                 f"table {args.table}", loc="left", fontsize=9)
    fig.subplots_adjust(top=0.85)
    pngfile.save(fig, path)
    return path


def run(args, parser, out):
    from ...exact import tune
    from ..progress import Progress
    s = oddsview.Settings([1.0], args.balance, args.goal, args.max_loss, table=args.table,
                          sectors=list(args.sectors), wait=args.wait)
    objective = tune.Objective(args.min_won / 100 if args.objective == "loss" else None)
    steps = max(1, args.max_steps)
    bar = Progress(steps, "Scoring settings", enabled=False if args.no_progress else None)

    def progress(scored, searched, _lengths):
        # The bar moves by progression length searched; the label counts the settings scored.
        bar.label = f"Scoring settings: {scored:,} scored"
        bar.step(max(0, searched - bar.done))

    try:
        tuned = tune.search(s, max_steps=steps, max_bet=args.max_bet, objective=objective,
                            current=(args.base_unit, list(args.progression)), progress=progress)
    except ValueError as exc:
        return fail(str(exc), 2)
    finally:
        bar.step(max(0, bar.total - bar.done))    # the search is done, under its budget or not
        bar.close()
    rows = rows_of(tune.distinct(tuned.best, max(1, args.top)), s, args)
    paths = []
    if args.picture:
        folder = os.path.abspath(os.path.join(args.data or default_data_dir(), GRAPHS))
        name = f"tune-{args.balance:g}-{args.goal:g}-{args.max_loss:g}-{args.table}.png"
        paths.append(frontier(tuned, os.path.join(folder, name), args))
        if rows and rows[0][3] is not None:
            from ...exact import night
            c = rows[0][0]
            title = (f"base unit {money(c.base_unit)}, progression {', '.join(f'{m:g}' for m in c.progression)}; "
                     f"balance {money(args.balance)}, goal {money(args.goal)}, loss limit {money(args.max_loss)}")
            paths.append(night.picture(rows[0][3], os.path.join(folder, name.replace("tune-", "night-")),
                                       title, args.currency))
    if args.json:
        print(json.dumps(to_json(tuned, rows, args), indent=2), file=out)
        for path in paths:
            print(f"Picture: {path}", file=sys.stderr)
        return 0
    print_text(tuned, rows, args, out, after_bar=bar.shown)
    for path in paths:
        print(f"Picture: {path}", file=out)
    return 0
