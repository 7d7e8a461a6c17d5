"""Files that are never seen half written.

Every file the simulated host leaves (pictures, reports, the saved form) is
written to a temporary file beside its target, flushed and synced, then moved
over the target in one step: a reader, a kill or a power cut sees the old file
or the new one, never a part of either. A file that must not replace any
other (a report) takes the first free name of a series in one step instead.
"""
import contextlib
import os
import tempfile
import time

STALE_AGE = 24 * 3600  # a temporary file this old belongs to no live writer


def _plain_mode():
    # What a plain open() would give a new file under this process's umask.
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def _sync_folder(folder):
    # The rename itself is only durable once the folder is synced (POSIX).
    if os.name == "nt":
        return
    with contextlib.suppress(OSError):
        fd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


@contextlib.contextmanager
def written_whole(path, *, prefix, suffix=".tmp"):
    """Yields a binary stream; what is written to it replaces `path` whole
    when the block ends, and nothing changes when it raises.

    The new file keeps the mode of the file it replaces; a new one gets the
    mode a plain open() gives, so every file written here has the same.
    """
    path = os.path.abspath(os.fspath(path))
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = _plain_mode()
    fd, temp_path = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=folder)
    try:
        with os.fdopen(fd, "wb") as stream:
            yield stream
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temp_path, mode)
        os.replace(temp_path, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp_path)
        raise
    _sync_folder(folder)


def write_whole(path, data, *, prefix, suffix=".tmp"):
    """Replaces `path` with the bytes `data`, whole."""
    with written_whole(path, prefix=prefix, suffix=suffix) as stream:
        stream.write(data)
    return os.path.abspath(os.fspath(path))


def write_new(folder, name, data, *, prefix, suffix=".tmp", limit=10000):
    """Writes the bytes `data` whole under a name no other file has, and
    returns its path: `name(n)` for the first n = 1, 2, ... that is free.

    The data is written to a temporary file, flushed and synced first; the
    final name is then taken in one step (a hard link, which fails when the
    name exists), so that two writers at once never take the same name and
    nothing half written ever appears under it.
    """
    folder = os.path.abspath(os.fspath(folder))
    os.makedirs(folder, exist_ok=True)
    fd, temp_path = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=folder)
    try:
        with os.fdopen(fd, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temp_path, _plain_mode())
        for n in range(1, limit + 1):
            path = os.path.join(folder, name(n))
            if _take_name(temp_path, path):
                _sync_folder(folder)
                return path
        raise FileExistsError(f"{folder} already holds {limit} files named like {name(1)}")
    finally:
        with contextlib.suppress(OSError):
            os.unlink(temp_path)


def _take_name(temp_path, path):
    """Gives the written file `path` if no file has that name; False if one has."""
    try:
        os.link(temp_path, path)
        return True
    except FileExistsError:
        return False
    except OSError:
        # A file system without hard links: the name is reserved by creating it
        # exclusively, then the written file is moved over the reservation.
        pass
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    except FileExistsError:
        return False
    try:
        os.replace(temp_path, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(path)      # the empty reservation is no report
        raise
    return True


def remove_stale(folder, prefix, *, age=STALE_AGE, now=None):
    """Removes this writer's temporary files in `folder` older than `age`
    seconds: what a killed run left behind. Returns the names removed."""
    now = time.time() if now is None else now
    removed = []
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return removed
    for entry in entries:
        if not entry.name.startswith(prefix):
            continue
        with contextlib.suppress(OSError):
            if entry.is_file(follow_symlinks=False) and now - entry.stat().st_mtime > age:
                os.unlink(entry.path)
                removed.append(entry.name)
    return removed
