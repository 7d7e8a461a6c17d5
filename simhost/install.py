"""Installing the strategy into a host folder, and writing the sample host page."""
import difflib
import importlib.resources
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

MODULES = ("Orvanta", "Add_strategy_Orvanta")
PAGE, SCRIPT = "index.html", "scripts.js"
# A file holds the strategy when one of its lines, indentation aside, is the
# first line of the installer's fragment: a mere mention (a style rule, a
# comment, a longer name) is not an installation.
MARKS = {PAGE: '<div id="orvanta_sector_container" class="hidden">', SCRIPT: "function toggleOrvantaOptions() {"}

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


def install(host_dir):
    """Copy both modules into host_dir and patch its page and script.

    Returns a report: a list of lines saying what was copied and changed.
    """
    host_dir = os.path.abspath(host_dir)
    files = {name: os.path.join(host_dir, name) for name in (PAGE, SCRIPT)}
    missing = [n for n, p in files.items() if not os.path.isfile(p)]
    if missing:
        raise InstallError(f"{host_dir} is not a host folder: {' and '.join(missing)} missing")
    before = {n: _read(p) for n, p in files.items()}
    present = {n: _installed(n, text) for n, text in before.items()}
    origins = [built_module(m) for m in MODULES]
    if any(present.values()) and not all(present.values()):
        done = [n for n, v in present.items() if v]
        raise InstallError(f"{' and '.join(done)} already hold Orvanta but the other file does not; "
                           f"restore the host's original files and install again")
    if not all(present.values()):
        _trial(files, origins)
    report = []
    for origin in origins:
        target = os.path.join(host_dir, os.path.basename(origin))
        shutil.copy2(origin, target)
        report.append(f"copied {os.path.basename(origin)}")
    if all(present.values()):
        report.append("Orvanta is already installed in this host: page and script left unchanged")
        return report
    proc = subprocess.run([sys.executable, "-I", "-c", RUNNER, host_dir], cwd=host_dir,
                          capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise InstallError(f"the installer failed:\n{proc.stderr.strip()}")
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


def _trial(files, origins):
    """Patch copies of the page and script first, so that a page the installer
    does not recognise is refused before anything is copied into the host."""
    with tempfile.TemporaryDirectory(prefix="orvanta-install-") as folder:
        for path in list(files.values()) + origins:
            shutil.copy2(path, os.path.join(folder, os.path.basename(path)))
        proc = subprocess.run([sys.executable, "-I", "-c", RUNNER, folder], cwd=folder,
                              capture_output=True, text=True, timeout=120)
        lacking = [n for n in files if not _installed(n, _read(os.path.join(folder, n)))]
    if proc.returncode != 0 or lacking:
        said = [line for line in proc.stdout.splitlines() if line.strip() and not line.startswith("\0")]
        why = f" (the installer said: {'; '.join(said)})" if said else ""
        raise InstallError(f"the installer does not recognise {' and '.join(lacking) or 'this host'} of "
                           f"{os.path.dirname(next(iter(files.values())))}{why}; nothing was copied "
                           f"or changed")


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
