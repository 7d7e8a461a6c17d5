"""Which file of the host folder a URL path names.

The files themselves are sent by the standard library's file handler; this
is the gate in front of it: only regular files inside the folder, whatever
the path's dot segments, encoded separators or symbolic links say.
"""
import os
import urllib.parse


def file_for(root, url_path):
    """The file of the folder `root` (a real path) that `url_path` names, or None."""
    try:
        decoded = urllib.parse.unquote(url_path, errors="strict")
    except UnicodeDecodeError:
        return None
    if "\x00" in decoded or "\\" in decoded:
        return None
    parts = [part for part in decoded.split("/") if part]
    if any(part in (".", "..") for part in parts):
        return None
    if not parts:
        parts = ["index.html"]
    candidate = os.path.realpath(os.path.join(root, *parts))
    try:
        inside = os.path.commonpath([root, candidate]) == root
    except ValueError:  # another drive
        return None
    return candidate if inside and os.path.isfile(candidate) else None
