"""Writing the host's saved form where the strategy's live session reads it."""
import json

from ..atomicfile import write_whole

PREFIX = ".form_data."


def write_form_data(path, fields):
    """Write the fields as one JSON document, replacing the file whole.

    A reader (a live session polling the file) never sees a half-written
    document, a failed write leaves the old one in place, and the document is
    on disk before it takes the old one's place. ASCII escapes keep the file
    readable in whatever text encoding the platform's default is.
    """
    document = json.dumps(fields, ensure_ascii=True, indent=2) + "\n"
    write_whole(path, document.encode("ascii"), prefix=PREFIX, suffix=".tmp")
