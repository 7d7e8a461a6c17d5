"""Writing the host's saved form where the strategy's live session reads it."""
import json
import os

from ..form import lock as formlock
from ..base.atomicfile import remove_stale, write_whole

PREFIX = ".form_data."
SUFFIX = ".tmp"
# How long a submission waits for a starting session to read the last one
# (its checks and exact odds come first, bounded to a few seconds).
READING_WAIT = 30.0


def write_form_data(path, fields, wait=None):
    """Write the fields as one JSON document, replacing the file whole.

    A reader (a live session polling the file) never sees a half-written
    document, a failed write leaves the old one in place, and the document is
    on disk before it takes the old one's place. ASCII escapes keep the file
    readable in whatever text encoding the platform's default is.

    The write waits (up to `wait` seconds, by default READING_WAIT, else
    formlock.Busy) while a
    `play --from-form` holds the form between its look and its intake, so
    that the session plays the submission it showed and this one is kept
    for the next.
    """
    document = json.dumps(fields, ensure_ascii=True, indent=2) + "\n"
    with formlock.reading(path, READING_WAIT if wait is None else wait):
        write_whole(path, document.encode("ascii"), prefix=PREFIX, suffix=SUFFIX)


def remove_stale_writes(path):
    """Removes what writes killed more than a day ago left beside the form."""
    return remove_stale(os.path.dirname(os.path.abspath(path)), PREFIX)
