"""What each command of the command line does."""
import os
import sqlite3
import sys

from . import analysis, engine, formserver, install as installer, savedform, summary
from .cli import DEMO, PLAY_FORM_OPTIONS, default_data_dir, fresh_seed
from .mail import SmtpSettings
from .session import PlayOptions, run as run_session
from .storage import Store
from .tables import TABLES, combination, to_amount, to_cents


def _fail(out, message, code=1):
    print(f"orvanta: error: {message}", file=sys.stderr)
    return code


def _data_folder_problem(path):
    """The record, report and picture are written when the session ends: a
    folder that cannot take them is found before the session is played."""
    path = os.path.abspath(path)
    if os.path.exists(path) and not os.path.isdir(path):
        return f"data folder {path} is a file, not a folder"
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as exc:
        return f"cannot create the data folder {path}: {exc.strerror or exc}"
    if not os.access(path, os.W_OK | os.X_OK):
        return f"data folder {path} is not writable"
    return None


def _play(opts, out):
    try:
        result = run_session(opts)
    except engine.EngineMissing as exc:
        return _fail(out, str(exc))
    except KeyboardInterrupt:
        return _fail(out, "interrupted: the session did not finish and nothing was recorded", 130)
    if isinstance(result.error, NotImplementedError):
        return _fail(out, "the live engine is not available in this build "
                          "(Orvanta_Strategy is not implemented yet)")
    print(summary.describe(result), file=out)
    return 0 if result.error is None else 1


def play(args, parser, out):
    smtp = None
    if args.smtp_host:
        if args.smtp_user and not args.smtp_starttls and not formserver.is_loopback_address(args.smtp_host):
            # A login over a plain connection sends the password in the clear.
            parser.error("--smtp-user needs --smtp-starttls unless the SMTP server is on this machine")
        port = args.smtp_port or (587 if args.smtp_starttls else 25)
        smtp = SmtpSettings(args.smtp_host, port, args.smtp_starttls, args.smtp_user,
                            cafile=args.smtp_cafile)
    elif args.smtp_user or args.smtp_starttls or args.smtp_port or args.smtp_cafile:
        parser.error("--smtp-port, --smtp-starttls, --smtp-user and --smtp-cafile need --smtp-host")
    given = {name: getattr(args, name) for name in PLAY_FORM_OPTIONS if getattr(args, name) is not None}
    say = lambda text: print(text, file=out, flush=True)
    notes, form = [], None
    if args.from_form:
        clash = [f"--{name}" for name in ("sectors", "progression", "wait") if name in given]
        if clash:
            parser.error(f"{', '.join(clash)} cannot be given with --from-form: the strategy reads "
                         "its sectors, progression and wait from the saved form")
        try:
            form = savedform.find(engine.load(), savedform.appdata_folder(args.appdata),
                                  wait=args.wait_for_form, say=say)
        except savedform.FormRefused as exc:
            return _fail(out, str(exc), 2)
        except engine.EngineMissing as exc:
            return _fail(out, str(exc))
        except KeyboardInterrupt:
            return _fail(out, "interrupted while waiting for the form: nothing was played", 130)
        sectors, progression, wait = form.settings
        given = {**form.defaults, **given, "sectors": sectors, "progression": progression, "wait": wait}
        if "table" not in given:
            notes += form.notes
    elif args.appdata or args.wait_for_form:
        parser.error("--appdata and --wait-for-form need --from-form")
    if smtp is not None and "to_addr" not in given:
        # A made-up default recipient would send the player's report to a stranger.
        parser.error("--smtp-host sends the report by e-mail: give its recipient with --to ADDRESS")
    settings = {**PLAY_FORM_OPTIONS, **given}
    data_dir = args.data or default_data_dir()
    problem = _data_folder_problem(data_dir)
    if problem:
        return _fail(out, problem)
    seed = fresh_seed() if args.seed is None else args.seed
    opts = PlayOptions(
        **settings, seed=seed, realtime=args.realtime, live_stats=args.live_stats, graph=not args.no_graph,
        data_dir=data_dir, smtp=smtp, max_spins=args.max_spins or None, say=say,
        form_appdata=form.appdata if form else None)
    for note in notes + stake_notes(opts):
        print(f"note: {note}", file=sys.stderr)
    return _play(opts, out)


def stake_notes(opts):
    """Warn up front when the table's chips cannot lay the strategy's stakes."""
    spec = TABLES[opts.table]
    notes = []
    for m in dict.fromkeys(opts.progression):
        cents = to_cents(round(opts.base_unit * m, 2))
        if cents and combination(cents, spec.chips)[1] != cents:
            chips = ", ".join(f"{to_amount(c):g}" for c in spec.chips)
            notes.append(f"the {spec.name} table's chips ({chips}) cannot make {to_amount(cents):.2f} "
                         f"per number exactly; the table will hold less than the strategy books")
            break
    return notes


def sectors(args, parser, out):
    from .sectors import CENTRE, HOW_IT_PLAYS, SECTORS
    print("Sector  Centre  Pockets, in wheel order", file=out)
    for sid, row in SECTORS.items():
        print(f"{sid:>6}  {CENTRE[sid]:>6}  {', '.join(map(str, row))}", file=out)
    print(f"\n{HOW_IT_PLAYS}", file=out, end="")
    if not args.no_picture:
        from . import wheelpicture
        path = args.out or os.path.join(args.data or default_data_dir(), "sectors.png")
        print(f"\nPicture of the wheel with the sectors: {wheelpicture.write_png(path)}", file=out)
    return 0


def demo(args, parser, out):
    d = dict(DEMO, seed=args.seed)
    problem = _data_folder_problem(args.data)
    if problem:
        return _fail(out, problem)
    print(f"Demo: sectors {d['sectors']}, progression {d['progression']}, wait {d['wait']}, "
          f"base unit {d['base_unit']}, balance {d['balance']:g}, goal {d['goal']:g}, "
          f"loss limit {d['max_loss']:g}, table {d['table']}\n", file=out)
    opts = PlayOptions(**d, data_dir=args.data, say=lambda text: print(text, file=out))
    return _play(opts, out)


def odds(args, parser, out):
    try:
        rows = analysis.odds(args.base_unit, args.balance, args.goal, args.max_loss, seed=args.seed,
                             progress=False if args.no_progress else None)
    except engine.EngineMissing as exc:
        return _fail(out, str(exc))
    except NotImplementedError:
        return _fail(out, "the estimate is not available in this build (not implemented yet)")
    print(f"\nChance of reaching the goal of {args.goal:g} from a balance of {args.balance:g} "
          f"with a loss limit of {args.max_loss:g} ({analysis.RUNS} simulated sessions per unit):",
          file=out)
    print(analysis.format_table(rows, fits_column=False), file=out)
    return 0


def best_unit(args, parser, out):
    try:
        (best, pct), rows = analysis.best_unit(
            args.table, args.balance, args.goal, args.max_loss, casino=args.casino,
            currency=args.currency, seed=args.seed, progress=False if args.no_progress else None)
    except engine.EngineMissing as exc:
        return _fail(out, str(exc))
    except NotImplementedError:
        return _fail(out, "the estimate is not available in this build (not implemented yet)")
    print(f"\nBase units of table {args.table} for a balance of {args.balance:g}, goal {args.goal:g}, "
          f"loss limit {args.max_loss:g}:", file=out)
    print(analysis.format_table(rows, best), file=out)
    if not any(r.fits for r in rows):
        print(f"\nNo chip of this table fits these limits (the answer defaults to {best:g} with "
              f"{pct:.2f} %).", file=out)
    else:
        print(f"\nBest base unit: {best:g} {args.currency} ({pct:.2f} % of sessions reach the goal)",
              file=out)
    return 0


def install(args, parser, out):
    try:
        report = installer.install(args.host_dir)
    except installer.InstallError as exc:
        return _fail(out, str(exc))
    print(f"Installing Orvanta into {os.path.abspath(args.host_dir)}", file=out)
    for line in report:
        print(f"  {line}", file=out)
    return 0


def sample_host(args, parser, out):
    try:
        written = installer.sample_host(args.dir, force=args.force)
    except installer.InstallError as exc:
        return _fail(out, str(exc))
    print(f"Sample host written to {os.path.abspath(args.dir)}:", file=out)
    for path in written:
        print(f"  {path}", file=out)
    return 0


HISTORY_COLUMNS = (("id", "#", ">"), ("date", "Date", "<"), ("casino", "Casino", "<"),
                   ("table_name", "Table", "<"), ("base_unit", "Unit", ">"),
                   ("initial_balance", "Start", ">"), ("goal", "Goal", ">"), ("balance", "Final", ">"),
                   ("table_balance", "Table bal.", ">"), ("outcome", "Outcome", "<"),
                   ("total_time", "Time", ">"), ("points", "Points", ">"))


def history(args, parser, out):
    store = Store(os.path.abspath(os.path.join(args.data or default_data_dir(), "orvanta.db")))
    try:
        return _history(store, args, out)
    except sqlite3.DatabaseError as exc:
        return _fail(out, f"{store.path}: {exc}")


def _history(store, args, out):
    if args.csv:
        if args.csv == "-":
            store.export_csv(out)
        else:
            with open(args.csv, "w", newline="", encoding="utf-8") as f:
                n = store.export_csv(f)
            print(f"{n} session(s) written to {args.csv}", file=out)
        return 0
    rows = store.sessions()
    if not rows:
        print(f"No sessions recorded in {store.path} yet.", file=out)
        return 0
    cells = [[_cell(r.get(k)) for k, _, _ in HISTORY_COLUMNS] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, (_, h, _) in enumerate(HISTORY_COLUMNS)]
    fmt = lambda vals: "  ".join(f"{v:{a}{w}}" for v, w, (_, _, a) in zip(vals, widths, HISTORY_COLUMNS))
    print(fmt([h for _, h, _ in HISTORY_COLUMNS]), file=out)
    print("  ".join("-" * w for w in widths), file=out)
    for c in cells:
        print(fmt(c), file=out)
    print(f"\n{len(rows)} session(s) in {store.path}", file=out)
    return 0


def _cell(v):
    if v is None:
        return "-"
    if isinstance(v, float):
        return f"{v:,.2f}"
    return str(v)


def _guarded(command):
    def run(args, parser, out):
        try:
            return command(args, parser, out)
        except OSError as exc:
            where = f": {exc.filename}" if exc.filename else ""
            return _fail(out, f"{exc.strerror or exc}{where}")
    return run


COMMANDS = {name: _guarded(fn) for name, fn in {
    "play": play, "sectors": sectors, "demo": demo, "odds": odds, "best-unit": best_unit, "install": install,
    "sample-host": sample_host, "serve": formserver.serve_command, "history": history}.items()}
