"""What the commands share: how a failure is reported, and the data folder check."""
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
