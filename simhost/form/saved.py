"""The saved form, as `play --from-form` finds it before a session starts.

A session started from the form is started as the host starts one, with
`number` 0: the strategy's own intake reads `form_data.txt`, empties it and
takes its sectors, progression and wait count from it. The command line only
looks at the document first, through the strategy's own reader and parser,
so that a missing, empty or unreadable submission is refused before anything
is consumed (the intake would wait forever on an empty file, and empty the
file before failing on a document it cannot use), and so that the host's
money fields of the form can stand in for options not given.

The look and the intake read the same submission: the run holds the form's
reading lock (see `formlock`) from its look until the intake has emptied the
file, and the form server writes a submission under that lock only.
"""
import contextlib
import os
import threading
import time
from dataclasses import dataclass, field

from ..session import argtypes
from . import lock as formlock
from ..base.locations import appdata_folder, form_data_path
from ..casino.catalogue import TABLES

POLL_SECONDS = 0.2   # how often --wait-for-form looks at the file
# A form server holds the reading lock only while it writes one submission.
LOOK_WAIT = 30.0
INTAKE_POLL = 0.01   # how often a run looks whether the intake has emptied the form

# Form field -> (play option, its flag, how the text is read), as
# argtypes.SETTINGS reads the option everywhere.
MONEY_FIELDS = {field: (option, argtypes.SETTINGS[option].flag, argtypes.SETTINGS[option].kind)
                for field, option in (("base_unit", "base_unit"), ("initial_balance", "balance"),
                                      ("goal", "goal"), ("max_loss", "max_loss"), ("casino", "casino"),
                                      ("currency", "currency"), ("to_addr", "to_addr"))}


class FormRefused(Exception):
    """The saved form cannot start a session; the file was left as it was."""


@dataclass
class SavedForm:
    path: str
    appdata: str
    data: dict
    settings: tuple              # what the strategy's parser makes of the document
    defaults: dict = field(default_factory=dict)   # play options taken from the host's fields
    notes: list = field(default_factory=list)


def appdata_of(given):
    """The application-data folder holding the form: `given`, else $APPDATA."""
    folder = appdata_folder(given)
    if folder is None:
        raise FormRefused("APPDATA is not set: give the application-data folder with --appdata DIR")
    return folder


def _has_document(path):
    try:
        return os.stat(path).st_size > 0
    except FileNotFoundError:
        return False


@contextlib.contextmanager
def taken(orv, appdata, wait=False, say=print, poll=POLL_SECONDS, given=()):
    """The saved form, as `find` gives it, held for a block: no submission
    replaces it until the strategy's intake has read and emptied the file
    (or the block ends, when no session started)."""
    lock = formlock.Reading(form_data_path(appdata))
    try:
        form = find(orv, appdata, wait=wait, say=say, poll=poll, lock=lock, given=given)
        with _let_go_once_read(form.path, lock):
            yield form
    finally:
        lock.release()


@contextlib.contextmanager
def _let_go_once_read(path, lock):
    # The intake empties the file right after reading it; from then on a new
    # submission is the next session's.
    done = threading.Event()

    def watch():
        while not done.wait(INTAKE_POLL):
            try:
                if os.stat(path).st_size == 0:
                    break
            except OSError:
                break
        lock.release()

    watcher = threading.Thread(target=watch, name="form-intake", daemon=True)
    watcher.start()
    try:
        yield
    finally:
        done.set()
        watcher.join()


def find(orv, appdata, wait=False, say=print, poll=POLL_SECONDS, lock=None, given=()):
    """The saved form under `appdata`, read (not consumed) with the strategy's reader.

    Without a document there, refuses, or with `wait` waits until the form
    server writes one. With a `formlock.Reading` lock, each look is made
    holding it, and it stays held once a document is found. The form's
    fields for options in `given` (given on the command line) are not read.
    """
    path = form_data_path(appdata)
    announced = False
    while True:
        # Without the form's folder there is no submission to hold (and the
        # folder is not made for a look that finds nothing).
        if lock is not None and os.path.isdir(os.path.dirname(path)) and not lock.acquire(LOOK_WAIT):
            raise FormRefused(f"the saved form in {path} stays locked by a writer; try again")
        # A document of just null is no data to the strategy either.
        data = _read(orv, path) if _has_document(path) else None
        if data is not None:
            break
        if lock is not None:
            lock.release()     # the form server may write the awaited submission
        if not wait:
            raise FormRefused(f"no saved form in {path}; submit the form first (orvanta serve HOST_DIR)")
        if not announced:
            say(f"Waiting for a form submission to {path} (Ctrl+C to stop) ...")
            announced = True
        time.sleep(poll)
    if not isinstance(data, dict):
        raise FormRefused(f"the saved form in {path} is not a JSON object; submit the form again")
    try:
        settings = orv.process_orvanta_data(data)
    except ValueError as exc:
        raise FormRefused(f"the strategy cannot read the progression of the saved form in {path} ({exc}); "
                          "submit the form again")
    form = SavedForm(path, appdata, data, settings)
    _host_fields(form, given)
    return form


def _read(orv, path):
    try:
        return orv.read_data_from_file(path)
    except ValueError as exc:   # not JSON, or not text in the platform's encoding
        raise FormRefused(f"the saved form in {path} is not a JSON document ({exc}); submit the form again")


def _host_fields(form, given=()):
    """The host's own fields of the form as defaults for the session's options."""
    for name, (option, flag, kind) in MONEY_FIELDS.items():
        value = form.data.get(name)
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            value = str(value)
        if value is None or (isinstance(value, str) and not value.strip()):
            continue
        if not isinstance(value, str):
            if option in given:
                continue
            raise FormRefused(f"the saved form's {name} is not a single value; give {flag}")
        try:
            form.defaults[option] = kind(value.strip())
        except argtypes.Invalid as exc:
            if option in given:
                continue      # the command line's value is played instead
            raise FormRefused(f"the saved form's {name} ({value!r}) cannot be used: {exc}; give {flag}")
    table = form.data.get("table")
    if isinstance(table, str) and table.strip().lower() in TABLES:
        form.defaults["table"] = table.strip().lower()
    elif isinstance(table, str) and table.strip():
        form.notes.append(f"the form's table {table.strip()!r} is not a simulated table; "
                          "--table picks one (default classic)")
