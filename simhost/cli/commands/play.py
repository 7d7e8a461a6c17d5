"""`orvanta play`: one session at the simulated table."""
import contextlib
import io
import random
import sqlite3
import sys

from ...session import argtypes, interrupts, preflight
from ...host import engine, livegraph
from ...form import lock as formlock, saved as savedform
from ...exact import view as oddsview
from ...casino import stakes
from .. import summary
from ...base.locations import FORM_FILE, FORM_FOLDER, database_path, default_data_dir
from ...base.loopback import is_loopback_address
from ...records.mail import SmtpSettings
from ...session.session import DEFAULTS, Settings, Wiring
from ...records.storage import Store
from ...casino.catalogue import REALTIME_PACE, TABLES
from . import options
from .common import data_folder_problem, exact_odds, fail, play_and_report, remove_stale_temporaries

NAME = "play"


EPILOG = (
    "How it plays: every chosen sector counts the results in a row that miss it; after --wait "
    "misses it is primed, and the next result in it starts the betting there (with --wait 0 on "
    "the first sector at once). A bet is 13 stakes of base unit times the progression's "
    "multiplier around the sector's centre; after a loss the strategy climbs one step of "
    "--progression, after a hit it goes back to the first step and to watching. The session "
    "stops at the goal line (balance + goal), below the loss floor (balance - max loss), or "
    "before a bet that the table's limit per number or the floor does not allow; the summary "
    "says which. `orvanta sectors` lists each sector's pockets, draws the wheel and explains more.")


def add_parser(sub):
    tables = ", ".join(f"{t.name} ({t.title})" for t in TABLES.values())
    p = sub.add_parser(NAME,
                       description=f"Play one live session at a simulated table. Tables: {tables}.",
                       epilog=EPILOG)
    d = DEFAULTS
    p.add_argument("--sectors", type=argtypes.sector_list, nargs="+", action=argtypes.Joined,
                   metavar="SECTOR", help=f"sectors 1 to 6, {argtypes.LISTS}: 1,4 or 1 4 "
                                          f"(default {','.join(map(str, d.sectors))})")
    p.add_argument("--progression", type=argtypes.progression_list, nargs="+", action=argtypes.Joined,
                   metavar="MULTIPLIER",
                   help=f"stake multipliers, {argtypes.LISTS}: 1,1,2,3 or 1 1 2 3 "
                        f"(default {','.join(f'{m:g}' for m in d.progression)})")
    p.add_argument("--wait", type=argtypes.count, help=f"misses in a row that prime a sector (default {d.wait})")
    options.money(p)
    options.table(p)
    p.add_argument("--seed", type=argtypes.seed, help="seed of the table's wheel (default: a fresh one, printed)")
    p.add_argument("--realtime", action="store_true", help="play at a real table's pace and watch every spin live: the result, hit or "
                        "miss, primed sectors and miss counts, step, stake and both balances "
                        "(Ctrl+C stops the session and records what was played, exit code 130)")
    p.add_argument("--live-stats", action="store_true", help="show the statistics window live")
    p.add_argument("--no-graph", action="store_true", help="no statistics window and no picture")
    p.add_argument("--to", dest="to_addr", metavar="ADDRESS", type=argtypes.email_address,
                   help="recipient of the session report; needed with --smtp-host (the outbox copy "
                        "is addressed to player@example.com without it)")
    p.add_argument("--max-spins", type=argtypes.count, default=d.max_spins,
                   help=f"the table closes after this many spins (default {d.max_spins}, 0: no limit)")
    p.add_argument("--allow-endless", action="store_true",
                   help="play settings that can never end a session (every stake rounds to 0.00) "
                        "until the table closes, instead of refusing them")
    g = p.add_argument_group(
        "settings from the saved form",
        "With --from-form the session starts as the host starts one from its form: the strategy "
        f"reads its sectors, progression and wait from {FORM_FOLDER}/{FORM_FILE} "
        "in the application-data folder (as saved by `orvanta serve`) and empties the file. The "
        "form's base unit, balance, goal, max loss, casino, currency, report address and (if it "
        "names a simulated table) table stand in for options not given.")
    g.add_argument("--from-form", action="store_true",
                   help="take the strategy's settings from the saved form (not with --sectors, "
                        "--progression or --wait)")
    g.add_argument("--appdata", metavar="DIR",
                   help="application-data folder holding the saved form (default $APPDATA)")
    g.add_argument("--wait-for-form", action="store_true",
                   help="when no form is saved yet, wait for a submission (without it the command "
                        "stops with exit code 2)")
    options.smtp(p)
    options.data(p)
    # Unset options are None so that the saved form can stand in for them;
    # the command fills in the defaults shown above.
    p.set_defaults(**{name: None for name in options.FORM_FIELDS})
    return p


def fresh_seed():
    return random.SystemRandom().randrange(1, 10**6)


def smtp_settings(args, parser):
    if args.smtp_host:
        if args.smtp_user and not args.smtp_starttls and not is_loopback_address(args.smtp_host):
            # A login over a plain connection sends the password in the clear.
            parser.error("--smtp-user needs --smtp-starttls unless the SMTP server is on this machine")
        port = args.smtp_port or (587 if args.smtp_starttls else 25)
        return SmtpSettings(args.smtp_host, port, args.smtp_starttls, args.smtp_user, cafile=args.smtp_cafile)
    if args.smtp_user or args.smtp_starttls or args.smtp_port or args.smtp_cafile:
        parser.error("--smtp-port, --smtp-starttls, --smtp-user and --smtp-cafile need --smtp-host")
    return None


def run(args, parser, out):
    # With --from-form the saved form is held from the first look at it to
    # the end of the session. SIGTERM and SIGHUP stop the session as Ctrl+C does.
    with contextlib.ExitStack() as held, interrupts.Guard() as guard:
        try:
            return _run(args, parser, out, held, guard)
        except interrupts.Stopped as exc:
            # Before the session started (or before it could be collected).
            return fail(f"{exc}: nothing was recorded", interrupts.exit_code(exc.signum))


def _run(args, parser, out, held, guard):
    smtp = smtp_settings(args, parser)
    given = {name: getattr(args, name) for name in options.FORM_FIELDS if getattr(args, name) is not None}
    on_command_line = set(given)

    def say(text):
        print(text, file=out, flush=True)

    notes, form = [], None
    if args.from_form:
        clash = [f"--{name}" for name in ("sectors", "progression", "wait") if name in given]
        if clash:
            parser.error(f"{', '.join(clash)} cannot be given with --from-form: the strategy reads "
                         "its sectors, progression and wait from the saved form")
        try:
            appdata = savedform.appdata_of(args.appdata)
            held.enter_context(formlock.exclusive(appdata, create=args.wait_for_form))
            form = held.enter_context(savedform.taken(engine.load(), appdata, wait=args.wait_for_form,
                                                          say=say, given=given))
        except formlock.Busy as exc:
            return fail(str(exc), 2)
        except OSError as exc:
            return fail(f"cannot take the saved form: {exc}", 2)
        except savedform.FormRefused as exc:
            return fail(str(exc), 2)
        except engine.EngineMissing as exc:
            return fail(str(exc))
        except KeyboardInterrupt as exc:
            code = interrupts.exit_code(exc.signum) if isinstance(exc, interrupts.Stopped) else 130
            return fail("interrupted while waiting for the form: nothing was played", code)
        sectors, progression, wait = form.settings
        notes += preflight.form_notes(form.data, form.settings, given, form.defaults)
        given = {**form.defaults, **given, "sectors": list(sectors), "progression": list(progression),
                 "wait": wait}
        if "table" not in given:
            notes += form.notes
    elif args.appdata or args.wait_for_form:
        parser.error("--appdata and --wait-for-form need --from-form")
    if args.live_stats and args.no_graph:
        parser.error("--live-stats shows the statistics window that --no-graph turns off: give one of them")
    if smtp is not None and "to_addr" not in given:
        # A made-up default recipient would send the player's report to a stranger.
        parser.error("--smtp-host sends the report by e-mail: give its recipient with --to ADDRESS")
    settings = {**options.form_defaults(), **given}

    def source(option):
        if option in on_command_line:
            return "the command line"
        return "the saved form" if option in given else "the defaults"
    problem = stakes.problem(settings["base_unit"], settings["balance"], settings["goal"], settings["max_loss"],
                             settings["progression"], source)
    if problem:
        return fail(f"{problem}; nothing was played", 2)
    data_dir = args.data or default_data_dir()
    problem = data_folder_problem(data_dir)
    if problem:
        return fail(problem)
    store = Store(database_path(data_dir))
    try:
        store.check()
    except (sqlite3.Error, OSError) as exc:
        return fail(f"the database {store.path} cannot take the session's record ({exc}); nothing was played")
    seed = fresh_seed() if args.seed is None else args.seed
    opts = Settings(**settings, seed=seed, realtime=args.realtime, live_stats=args.live_stats,
                    graph=not args.no_graph, max_spins=args.max_spins or None)
    wiring = Wiring(data_dir=data_dir, smtp=smtp, say=say, form_appdata=form.appdata if form else None)
    remove_stale_temporaries(data_dir)
    for note in notes:
        print(f"note: {note}", file=sys.stderr)
    if opts.live_stats:
        problem = livegraph.window_problem()
        if problem:
            print(f"note: {problem}; the session is played without it", file=sys.stderr)
    odds = exact_odds(opts)
    found = preflight.check(opts.base_unit, list(opts.progression), opts.balance, opts.goal, opts.max_loss,
                            table=TABLES[opts.table], max_spins=opts.max_spins,
                            allow_endless=args.allow_endless)
    for warning in found.warnings:
        print(f"warning: {warning}", file=sys.stderr)
    if found.refusal:
        return fail(found.refusal, 2)
    if opts.realtime:
        # The header at once: a watched session's first result is seconds away.
        print(summary.header(opts, form_appdata=wiring.form_appdata), file=out, flush=True)
    if odds is not None:
        for line in oddsview.describe_live(odds, opts.currency, opts.balance):
            print(line, file=out)
        print(file=out)
    if opts.realtime:
        every = sum(REALTIME_PACE.values())
        print(f"Watching the table: a spin about every {every:g} s. Ctrl+C stops the session and "
              f"records what was played.", file=out, flush=True)
    return play_and_report(opts, wiring, out, odds=odds, guard=guard)

