"""The saved form's two locks: one `play --from-form` at a time, and no
submission written while a session is reading the form.

The strategy's intake empties the form when it reads it: a second run that
found the same submission would wait for ever on the emptied file. The run
lock is held from the first look at the form to the end of the session.

The reading lock is held by a run from its look at the form until the
strategy's intake has read and emptied it, and by the form server while it
writes a submission: what the run checks and shows is then what the strategy
plays, and a submission sent meanwhile waits and is saved for the next
session instead of being played under the settings shown for another.

Both are operating-system locks on files beside the form (flock on POSIX,
a locked byte on Windows, through filelock); the system lets go of them when
the process ends, however it ends, so a killed run never leaves them taken.
"""
import contextlib
import os

from ..base.locations import FORM_FOLDER

LOCK_FILE = "form_data.lock"
READING_LOCK_FILE = "form_data.reading.lock"


class Busy(Exception):
    """Another run holds the saved form."""


def lock_path(appdata):
    return os.path.join(appdata, FORM_FOLDER, LOCK_FILE)


def _lock(path):
    import filelock
    # Not per thread: a run lets go of the reading lock from the thread that
    # sees the intake empty the form.
    return filelock.FileLock(path, thread_local=False)


@contextlib.contextmanager
def exclusive(appdata, create=True):
    """Holds the saved form under `appdata` for this process, or raises Busy
    at once (OSError when the form's folder cannot take the lock file).
    Without `create`, a form folder that does not exist is left so: there is
    no submission in it to hold."""
    import filelock
    path = lock_path(appdata)
    if not create and not os.path.isdir(os.path.dirname(path)):
        yield None
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)  # as the strategy's intake does
    lock = _lock(path)
    try:
        lock.acquire(timeout=0)
    except filelock.Timeout:
        raise Busy(f"another `orvanta play --from-form` is using the saved form in {os.path.dirname(path)}; "
                   "wait for it to finish and submit the form again") from None
    try:
        yield path
    finally:
        lock.release()


class Reading:
    """The reading lock of the form at `form_path`, taken and let go
    explicitly (a run lets go of it as soon as the intake has read the form)."""

    def __init__(self, form_path):
        self.path = os.path.join(os.path.dirname(form_path), READING_LOCK_FILE)
        self._lock = None

    def acquire(self, timeout):
        """Takes the lock within `timeout` seconds; False when it stays taken."""
        import filelock
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        lock = _lock(self.path)
        try:
            lock.acquire(timeout=timeout, poll_interval=0.01)
        except filelock.Timeout:
            return False
        self._lock = lock
        return True

    def release(self):
        lock, self._lock = self._lock, None
        if lock is not None:
            lock.release()

    @property
    def held(self):
        return self._lock is not None


@contextlib.contextmanager
def reading(form_path, timeout):
    """Holds the reading lock of the form for a block, or raises Busy after
    `timeout` seconds."""
    lock = Reading(form_path)
    if not lock.acquire(timeout):
        raise Busy(f"a session is reading the saved form in {os.path.dirname(lock.path)}")
    try:
        yield lock
    finally:
        lock.release()
