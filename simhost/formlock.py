"""One `play --from-form` at a time per saved form.

The strategy's intake empties the form when it reads it: a second run that
found the same submission would wait for ever on the emptied file. The lock
is an operating-system lock on a file beside the form, held from the first
look at the form to the end of the session; the system lets go of it when
the process ends, however it ends, so a killed run never leaves it taken.
"""
import contextlib
import os

from .locations import FORM_FOLDER

LOCK_FILE = "form_data.lock"


class Busy(Exception):
    """Another run holds the saved form."""


if os.name == "nt":
    import msvcrt

    def _try_lock(fd):
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)  # the first byte, from position 0
        except OSError:
            return False
        return True

    def _unlock(fd):
        os.lseek(fd, 0, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
else:
    import fcntl

    def _try_lock(fd):
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        return True

    def _unlock(fd):
        fcntl.flock(fd, fcntl.LOCK_UN)


def lock_path(appdata):
    return os.path.join(appdata, FORM_FOLDER, LOCK_FILE)


@contextlib.contextmanager
def exclusive(appdata, create=True):
    """Holds the saved form under `appdata` for this process, or raises Busy
    at once (OSError when the form's folder cannot take the lock file).
    Without `create`, a form folder that does not exist is left so: there is
    no submission in it to hold."""
    path = lock_path(appdata)
    if not create and not os.path.isdir(os.path.dirname(path)):
        yield None
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)  # as the strategy's intake does
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        if not _try_lock(fd):
            raise Busy(f"another `orvanta play --from-form` is using the saved form in {os.path.dirname(path)}; "
                       "wait for it to finish and submit the form again")
        try:
            yield path
        finally:
            _unlock(fd)
    finally:
        os.close(fd)
