"""What the commands share: how a failure is reported, the data folder check,
and playing a session with its odds and summary (`play`, `demo`)."""
import contextlib
import os
import sys


def fail(message, code=1):
    """Report a failure that is not a usage error on one line; returns the exit code."""
    print(f"orvanta: error: {message}", file=sys.stderr)
    return code


def data_folder_problem(path):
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


def remove_stale_temporaries(data_dir):
    """What a killed run left half written (pictures, reports) a day ago or more."""
    from ...base import atomicfile
    from ...base.locations import GRAPHS, OUTBOX
    from ...records.mail import TEMP_PREFIX as REPORT_TEMP
    from ...base.pngfile import PREFIX as PICTURE_TEMP
    for folder, prefix in ((GRAPHS, PICTURE_TEMP), (OUTBOX, REPORT_TEMP)):
        atomicfile.remove_stale(os.path.join(data_dir, folder), prefix)


def exact_odds(settings):
    """The exact odds of the settings about to be played, bounded so that the
    session starts at once; None when the settings are outside what is solved."""
    from ...exact import view as oddsview
    o = settings
    s = oddsview.Settings(list(o.progression), o.balance, o.goal, o.max_loss, table=o.table,
                          sectors=list(o.sectors), wait=o.wait)
    try:
        off, live = oddsview.exact(o.base_unit, s, max_states=oddsview.INTERACTIVE_STATES, interactive=True)
    except ValueError:
        return None
    # The real money too, where it is solved exactly at once.
    from ...exact import money as real
    m = real.of_live(o.base_unit, s.progression, s.balance, s.goal, s.max_loss, s.table_max, live,
                     interactive=True)
    # Too large to solve while the player waits: the module's own estimate
    # is what the odds line then shows.
    estimate = _estimate(o) if not live.solved else None
    return oddsview.UnitOdds(o.base_unit, estimate, off, live, m)


def _estimate(settings):
    """The module's Orvanta_Percentage for these money settings, drawn from a
    generator of the session's seed (the session's own draws are untouched),
    or None when the module is not at hand."""
    import io

    from .. import estimates as analysis
    from ...host import engine
    o = settings
    try:
        with contextlib.redirect_stdout(io.StringIO()):    # its progress line is not the session's
            return analysis.odds([o.base_unit], o.balance, o.goal, o.max_loss, seed=o.seed,
                                 progress=False)[0].percent
    except engine.EngineMissing:
        return None


def play_and_report(settings, wiring, out, *, odds=None, guard=None):
    """Play the session, write it out and print its summary; exit code 0, or
    1 when it stopped early or lost something; 130 when the player stopped it
    with Ctrl+C, 128 + the signal's number when a signal did (it is recorded
    either way)."""
    import dataclasses
    from ...host import engine
    from ...session import interrupts, session
    from .. import summary
    with contextlib.ExitStack() as stack:
        if guard is None:
            guard = stack.enter_context(interrupts.Guard())
        if settings.realtime:
            wiring = dataclasses.replace(wiring, view=_live_view(settings, wiring, out))
        try:
            result = session.play(settings, wiring, odds=odds)
        except engine.EngineMissing as exc:
            return fail(str(exc))
        # The session is over: a signal from here on waits until it is written.
        with guard.deferred():
            written = session.write_out(result) if result.record is not None else session.Written()
            print(summary.describe(result, written), file=out, flush=True)
    if result.interrupted:
        return interrupts.exit_code(result.signal) if result.signal else guard.exit_code(130)
    code = 0 if result.error is None and not written.problems else 1
    return guard.exit_code(code)


def _live_view(settings, wiring, out):
    from ...base import terminal
    from .. import watch
    from ...casino.catalogue import TABLES, to_amount
    terminal.load()
    from rich.console import Console
    console = Console(file=out, highlight=False)
    return watch.LiveView(settings.triple, settings, to_amount(TABLES[settings.table].max_number),
                          console=console, say=wiring.say)
