"""Writing the host's saved form where the strategy's live session reads it."""
import json
import os
import stat
import tempfile


def write_form_data(path, fields):
    """Write the fields as one JSON document, replacing the file whole.

    The document goes to a temporary file beside the target first and is then
    moved over it, so a reader (a live session polling the file) never sees a
    half-written document and a failed write leaves the old one in place.
    ASCII escapes keep the file readable in whatever text encoding the
    platform's default is.
    """
    document = json.dumps(fields, ensure_ascii=True, indent=2) + "\n"
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, temp_path = tempfile.mkstemp(prefix=".form_data.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="\n") as stream:
            # The replacement keeps the permissions of the file it replaces; a
            # new file stays private to the user, who is also its only reader.
            try:
                os.chmod(temp_path, stat.S_IMODE(os.stat(path).st_mode))
            except FileNotFoundError:
                pass
            stream.write(document)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temp_path, path)
    except BaseException:
        try:
            os.unlink(temp_path)
        except OSError:
            pass
        raise
