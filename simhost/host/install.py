"""Installing the strategy into a host folder, and writing the sample host page."""
import contextlib
import difflib
import filecmp
import importlib.resources
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

from ..base import atomicfile

MODULES = ("Orvanta", "Add_strategy_Orvanta")
PAGE, SCRIPT = "index.html", "scripts.js"
# A file holds the strategy when one of its lines, indentation aside, is the
# first line of the installer's fragment: a mere mention (a style rule, a
# comment, a longer name) is not an installation.
MARKS = {PAGE: '<div id="orvanta_sector_container" class="hidden">', SCRIPT: "function toggleOrvantaOptions() {"}

# What the installer looks for in each file, in the player's words, and a
# word of the line it reports when that is missing.
LOOKS_FOR = {
    PAGE: [("Pellinor", "the Pellinor option of the strategy menu (with a blank after its </option>)"),
           ("brondel_center_input", "the input of the Brondel strategy's lucky number")],
    SCRIPT: [("toggleMossgardOptions", "the call of toggleMossgardOptions()"),
             ("brondelInput", "the line of the Brondel listener that empties its input")],
}

# One install into a folder at a time: the second one waits for the first,
# then finds the host installed.
LOCK_NAME = ".orvanta-install.lock"
LOCK_WAIT = 300  # seconds
RUN_WAIT = 120  # seconds for one run of the installer
# Names of what an install leaves while it runs: a module being written,
# a loaded module moved aside (Windows), the installer's own rewrites of the
# page and script, and the folder of the trial run.
MODULE_TEMP = ".orvanta-module-"
ASIDE = ".orvanta-replaced-"
REWRITE_TEMPS = tuple(f".{name}." for name in (PAGE, SCRIPT))
TRIAL_FOLDER = "orvanta-install-"

# Run in a fresh interpreter so that the installer's import-time patch runs
# once, on the copy in the host folder, with that folder as its base.
RUNNER = (
    "import sys; sys.path.insert(0, sys.argv[1]); import Add_strategy_Orvanta as m; "
    "print('\\0base', m.base_path); print('\\0file', m.__file__)"
)


class InstallError(Exception):
    pass


def built_module(name):
    found = importlib.util.find_spec(name)
    if found is None or not found.origin or not os.path.isfile(found.origin):
        raise InstallError(f"the built module {name} was not found; run `make install` first")
    return found.origin


def _read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def _installed(name, text):
    return any(line.strip() == MARKS[name] for line in text.splitlines())


def remove_leftovers(host_dir, now=None):
    """What killed installs left: temporary files older than a day, and loaded
    modules moved aside once no host has them loaded any more (a file in use
    cannot be removed on Windows). Returns the names removed."""
    removed = []
    for prefix in (MODULE_TEMP, *REWRITE_TEMPS):
        removed += atomicfile.remove_stale(host_dir, prefix, now=now)
    removed += atomicfile.remove_stale(host_dir, ASIDE, age=0, now=now)
    now = time.time() if now is None else now
    with contextlib.suppress(OSError), os.scandir(tempfile.gettempdir()) as entries:
        for entry in entries:
            if entry.name.startswith(TRIAL_FOLDER) and entry.is_dir(follow_symlinks=False) \
                    and now - entry.stat(follow_symlinks=False).st_mtime > atomicfile.STALE_AGE:
                shutil.rmtree(entry.path, ignore_errors=True)
    return removed


def put_module(origin, target, *, move_aside=os.name == "nt"):
    """Puts the built module at target without touching the file a running
    host has loaded: the new one is written beside it and renamed over it,
    so the host keeps the old file. Windows refuses to replace a loaded
    module but lets it be renamed: it is moved aside first. False when target
    already is that build."""
    if os.path.isfile(target) and filecmp.cmp(origin, target, shallow=False):
        return False
    folder, name = os.path.split(target)
    aside = None
    if move_aside and os.path.exists(target):
        aside = os.path.join(folder, f"{ASIDE}{uuid.uuid4().hex}-{name}")
        try:
            os.replace(target, aside)
        except OSError as exc:
            raise InstallError(f"{name} in {folder} is in use and cannot be replaced ({exc.strerror or exc}): "
                               f"close the host and install again") from None
    try:
        with open(origin, "rb") as source, atomicfile.written_whole(target, prefix=MODULE_TEMP) as out:
            shutil.copyfileobj(source, out)
    except BaseException:
        if aside:
            with contextlib.suppress(OSError):
                os.replace(aside, target)
        raise
    shutil.copymode(origin, target)
    if aside:
        with contextlib.suppress(OSError):  # still loaded: removed by a later install
            os.unlink(aside)
    return True


def _why(proc):
    """Why a run of the installer failed, never an empty reason."""
    said = proc.stderr.strip()
    if said:
        return said
    if proc.returncode < 0:
        try:
            name = signal.Signals(-proc.returncode).name
        except ValueError:
            name = f"signal {-proc.returncode}"
        return f"the installer's process was killed by {name} and printed nothing"
    return f"the installer's process ended with status {proc.returncode} and printed nothing"


def _run_installer(folder):
    try:
        return subprocess.run([sys.executable, "-I", "-c", RUNNER, folder], cwd=folder,
                              capture_output=True, text=True, timeout=RUN_WAIT)
    except subprocess.TimeoutExpired:
        raise InstallError(f"the installer did not finish within {RUN_WAIT} s in {folder}") from None
    except OSError as exc:
        raise InstallError(f"the installer could not be started: {exc}") from None


@contextlib.contextmanager
def _install_lock(host_dir, say):
    import filelock

    lock = filelock.FileLock(os.path.join(host_dir, LOCK_NAME))
    try:
        try:
            lock.acquire(timeout=0)
        except filelock.Timeout:
            say(f"Waiting for another install into {host_dir} to finish")
            lock.acquire(timeout=LOCK_WAIT)
    except filelock.Timeout:
        raise InstallError(f"another install into {host_dir} has not finished within {LOCK_WAIT} s; "
                           f"try again once it has") from None
    except OSError as exc:
        raise InstallError(f"cannot install into {host_dir}: {exc.strerror or exc}") from None
    try:
        yield
    finally:
        lock.release()


def install(host_dir, say=lambda line: None):
    """Copy both modules into host_dir and patch its page and script.

    Returns a report: a list of lines saying what was copied and changed.
    say() is told when the install waits for another one.
    """
    host_dir = os.path.abspath(host_dir)
    files = {name: os.path.join(host_dir, name) for name in (PAGE, SCRIPT)}
    missing = [n for n, p in files.items() if not os.path.isfile(p)]
    if missing:
        raise InstallError(f"{host_dir} is not a host folder: {' and '.join(missing)} missing")
    origins = [built_module(m) for m in MODULES]
    with _install_lock(host_dir, say):
        remove_leftovers(host_dir)
        return _install_locked(host_dir, files, origins)


def _install_locked(host_dir, files, origins):
    before = {n: _read(p) for n, p in files.items()}
    present = {n: _installed(n, text) for n, text in before.items()}
    if any(present.values()) and not all(present.values()):
        done = [n for n, v in present.items() if v]
        raise InstallError(f"{' and '.join(done)} already hold Orvanta but the other file does not; "
                           f"restore the host's original files and install again")
    if not all(present.values()):
        _trial(files, origins)
    report = []
    for origin in origins:
        name = os.path.basename(origin)
        try:
            changed = put_module(origin, os.path.join(host_dir, name))
        except OSError as exc:
            raise InstallError(f"cannot write {name} into {host_dir}: {exc.strerror or exc}") from None
        report.append(f"copied {name}" if changed else f"{name} is up to date")
    if all(present.values()):
        report.append("Orvanta is already installed in this host: page and script left unchanged")
        return report
    proc = _run_installer(host_dir)
    if proc.returncode != 0:
        raise InstallError(f"the installer failed: {_why(proc)}")
    printed, where = [], {}
    for line in proc.stdout.splitlines():
        if line.startswith("\0"):
            key, _, value = line[1:].partition(" ")
            where[key] = value
        elif line.strip():
            printed.append(line)
    if os.path.dirname(os.path.abspath(where.get("file", ""))) != host_dir:
        raise InstallError(f"the installer ran from {where.get('file')}, not from {host_dir}")
    report += [f"installer: {line}" for line in printed]
    for name, path in files.items():
        after = _read(path)
        diff = list(difflib.ndiff(before[name].splitlines(), after.splitlines()))
        added = sum(1 for d in diff if d.startswith("+ "))
        removed = sum(1 for d in diff if d.startswith("- "))
        if added or removed:
            report.append(f"patched {name}: {added} line(s) added" + (f", {removed} removed" if removed else ""))
        else:
            report.append(f"{name} unchanged")
    lacking = [n for n, p in files.items() if not _installed(n, _read(p))]
    if lacking:
        raise InstallError("\n  ".join(report + [f"Orvanta is not installed: the installer could not "
                                                  f"patch {' and '.join(lacking)}"]))
    return report


def _unrecognised(host_dir, lacking, said):
    """Which of the host's files the installer did not recognise, and what
    it looks for there, in plain words."""
    not_found = [line for line in said if line.startswith("Target line '")]
    parts = []
    for name in lacking:
        wanted = LOOKS_FOR[name]
        missed = [words for key, words in wanted if any(key in line for line in not_found)]
        part = f"in {name} it looks for " + " and for ".join(words for _, words in wanted)
        if missed and len(missed) < len(wanted):
            part += f", and did not find {' and '.join(missed)}"
        elif missed:
            part += ", and found neither"
        parts.append(part)
    other = [line for line in said if not line.startswith("Target line '")]
    why = f" (the installer said: {'; '.join(other)})" if other else ""
    return (f"the installer does not recognise {' and '.join(lacking)} of {host_dir}: {'; '.join(parts)}"
            f"{why}; nothing was copied or changed")


def _trial(files, origins):
    """Patch copies of the page and script first, so that a page the installer
    does not recognise is refused before anything is copied into the host."""
    host_dir = os.path.dirname(next(iter(files.values())))
    with tempfile.TemporaryDirectory(prefix=TRIAL_FOLDER) as folder:
        for path in list(files.values()) + origins:
            shutil.copy2(path, os.path.join(folder, os.path.basename(path)))
        proc = _run_installer(folder)
        lacking = [n for n in files if not _installed(n, _read(os.path.join(folder, n)))]
    if proc.returncode != 0:
        raise InstallError(f"the installer failed on a copy of {host_dir}'s page and script: {_why(proc)}; "
                           f"nothing was copied or changed")
    if lacking:
        said = [line for line in proc.stdout.splitlines() if line.strip() and not line.startswith("\0")]
        raise InstallError(_unrecognised(host_dir, lacking, said))


def sample_host(target, force=False):
    """Write the sample host page into `target`; returns the files written."""
    source = importlib.resources.files("simhost").joinpath("hostpage")
    if not source.is_dir():
        raise InstallError("the sample host page is not part of this build")
    target = os.path.abspath(target)
    items = list(_walk(source, ""))
    if not items:
        raise InstallError("the sample host page is not part of this build")
    clash = [rel for rel, _ in items if os.path.exists(os.path.join(target, rel))]
    if clash and not force:
        raise InstallError(f"{target} already holds {', '.join(clash)}; use --force to overwrite")
    written = []
    for rel, res in items:
        path = os.path.join(target, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(res.read_bytes())
        written.append(path)
    return written


def _walk(node, prefix):
    for child in sorted(node.iterdir(), key=lambda c: c.name):
        rel = os.path.join(prefix, child.name)
        if child.is_dir():
            if child.name != "__pycache__":
                yield from _walk(child, rel)
        elif not child.name.endswith((".py", ".pyc")):
            yield rel, child
