"""install and sample-host: the installer run in a host folder."""
import os
import pathlib
import stat
import subprocess
import sys
import time

import pytest

from simhost.host import install as installer

from simhost.cli.main import main
from simhost.host.install import LOCK_NAME


def test_install_patches_a_sample_host_once_and_then_says_it_is_installed(tmp_path, capsys):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    page_before = (host / "index.html").read_text()
    assert main(["install", str(host)]) == 0
    out = capsys.readouterr().out
    assert "patched index.html:" in out and "patched scripts.js:" in out
    page, script = (host / "index.html").read_text(), (host / "scripts.js").read_text()
    assert page.count('<option value="Orvanta">Orvanta</option>') == 1
    assert page.count('id="orvanta_sector_container"') == 1 and page != page_before
    assert script.count("function toggleOrvantaOptions()") == 1
    copied = sorted(p.name.split(".")[0] for p in host.iterdir() if p.suffix in (".so", ".pyd"))
    assert copied == ["Add_strategy_Orvanta", "Orvanta"]
    assert main(["install", str(host)]) == 0
    assert "already installed" in capsys.readouterr().out
    assert (host / "index.html").read_text() == page and (host / "scripts.js").read_text() == script


@pytest.mark.parametrize("page_extra, script_extra", [
    ("<style>#orvanta_sector_container { margin: 0 }</style>\n", ""),
    ("", "// toggleOrvantaOptions() comes with the strategy\nfunction toggleOrvantaOptionsLegacy() {}\n"),
])
def test_a_mention_of_the_strategy_is_not_an_installation(tmp_path, capsys, page_extra, script_extra):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    for name, extra in (("index.html", page_extra), ("scripts.js", script_extra)):
        (host / name).write_text(extra + (host / name).read_text())
    assert main(["install", str(host)]) == 0
    assert "already installed" not in capsys.readouterr().out
    assert (host / "index.html").read_text().count('<div id="orvanta_sector_container" class="hidden">') == 1
    assert (host / "scripts.js").read_text().count("function toggleOrvantaOptions() {") == 1


def test_sample_host_does_not_overwrite_without_force(tmp_path, capsys):
    assert main(["sample-host", str(tmp_path)]) == 0
    assert main(["sample-host", str(tmp_path)]) == 1
    assert "use --force to overwrite" in capsys.readouterr().err
    assert main(["sample-host", str(tmp_path), "--force"]) == 0


def test_install_refuses_a_folder_that_is_not_a_host(tmp_path, capsys):
    (tmp_path / "index.html").write_text("<html></html>\n")
    assert main(["install", str(tmp_path)]) == 1
    assert "is not a host folder: scripts.js missing" in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html"]


def test_install_refuses_a_half_installed_host(tmp_path, capsys):
    (tmp_path / "index.html").write_text('    <div id="orvanta_sector_container" class="hidden">\n')
    (tmp_path / "scripts.js").write_text("// host script\n")
    assert main(["install", str(tmp_path)]) == 1
    assert "already hold Orvanta but the other file does not" in capsys.readouterr().err


def test_install_into_a_host_without_the_anchors_fails_says_why_and_copies_nothing(tmp_path, capsys):
    page, script = "<html><body>no strategy menu here</body></html>\n", "// nothing to hook into\n"
    (tmp_path / "index.html").write_text(page)
    (tmp_path / "scripts.js").write_text(script)
    assert main(["install", str(tmp_path)]) == 1
    err = capsys.readouterr().err
    assert f"the installer does not recognise index.html and scripts.js of {tmp_path}: " in err
    assert "in index.html it looks for the Pellinor option of the strategy menu" in err
    assert "in scripts.js it looks for the call of toggleMossgardOptions()" in err
    assert err.count("and found neither") == 2
    # In plain words: none of the installer's own anchor lines is quoted.
    assert "Target line" not in err and "<option" not in err and "brondelInput.value" not in err
    assert "nothing was copied or changed" in err
    # Only the install's own lock file is left beside them.
    assert sorted(p.name for p in tmp_path.iterdir()) == [LOCK_NAME, "index.html", "scripts.js"]
    assert (tmp_path / "index.html").read_text() == page and (tmp_path / "scripts.js").read_text() == script


def test_sample_host_onto_a_file_is_a_clear_error(tmp_path, capsys):
    (tmp_path / "taken").write_text("")
    assert main(["sample-host", str(tmp_path / "taken")]) == 1
    assert "orvanta: error:" in capsys.readouterr().err


# --- Installs over a running host, and several at once -------------------------

HOST_PROCESS = """
import contextlib, io, os, sys, types
host, stop = sys.argv[1], sys.argv[2]
sys.path.insert(0, host)
sys.modules["Rotamo"] = types.ModuleType("Rotamo")
sys.modules["Live_Graph"] = graph = types.ModuleType("Live_Graph")
graph.LiveGraph = object
import Orvanta
with contextlib.redirect_stdout(io.StringIO()):  # it says the host is installed
    import Add_strategy_Orvanta
assert os.path.dirname(Orvanta.__file__) == host, Orvanta.__file__
print("ready", flush=True)
while not os.path.exists(stop):
    Orvanta.Orvanta_Simulator(1, 100, 10, 50)
print("alive", flush=True)
"""


def module_files(host):
    return sorted(p for p in host.iterdir() if p.suffix in (".so", ".pyd"))


def sample_installed(tmp_path, capsys):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    assert main(["install", str(host)]) == 0
    capsys.readouterr()
    return host


@pytest.mark.skipif(os.name == "nt", reason="Windows keeps a loaded module from being replaced at all")
def test_an_install_over_a_running_host_leaves_its_loaded_modules_alone(tmp_path, capsys):
    host = sample_installed(tmp_path, capsys)
    # An older build in the host folder: the install has something to replace.
    for path in module_files(host):
        path.write_bytes(path.read_bytes() + b"\0" * 64)
    loaded = {path.name: path.read_bytes() for path in module_files(host)}
    stop = tmp_path / "stop"
    proc = subprocess.Popen([sys.executable, "-c", HOST_PROCESS, str(host), str(stop)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline() != "ready\n":
            proc.kill()
            pytest.fail(proc.communicate(timeout=60)[1])
        held = {name: open(host / name, "rb") for name in loaded}
        try:
            assert main(["install", str(host)]) == 0
            assert capsys.readouterr().out.count("  copied ") == 2
            for name, f in held.items():
                # The host's file is untouched; the name leads to the new build.
                assert f.read() == loaded[name]
                assert os.fstat(f.fileno()).st_ino != os.stat(host / name).st_ino
        finally:
            for f in held.values():
                f.close()
        stop.touch()
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert (proc.returncode, out.splitlines()[-1:]) == (0, ["alive"]), err
    built = {os.path.basename(installer.built_module(m)): installer.built_module(m) for m in installer.MODULES}
    for path in module_files(host):
        assert path.read_bytes() == pathlib.Path(built[path.name]).read_bytes()
        assert stat.S_IMODE(path.stat().st_mode) == stat.S_IMODE(os.stat(built[path.name]).st_mode)
    assert sorted(p.name for p in host.iterdir() if p.name.startswith(".")) == [installer.LOCK_NAME]


def test_installs_at_once_into_one_folder_all_succeed_and_patch_it_once(tmp_path):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    procs = [subprocess.Popen([sys.executable, "-P", "-m", "simhost", "install", str(host)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(3)]
    try:
        results = [p.communicate(timeout=180) for p in procs]
    finally:
        for p in procs:
            p.kill()
    assert [p.returncode for p in procs] == [0, 0, 0], [err for _, err in results]
    outs = [out for out, _ in results]
    assert sum("patched index.html:" in out for out in outs) == 1
    assert sum("already installed in this host" in out for out in outs) == 2
    page, script = (host / "index.html").read_text(), (host / "scripts.js").read_text()
    assert page.count('<option value="Orvanta">Orvanta</option>') == 1
    assert page.count('id="orvanta_sector_container"') == 1
    assert script.count("function toggleOrvantaOptions()") == 1


# A stand-in for the installer's run that fails in the trial folder or in the
# host folder (where the trial has passed), as a crash or a broken build would.
FAILING_RUN = """
import os, sys
if ("orvanta-install-" in sys.argv[1]) == {in_trial}:
    {failure}
exec({real!r})
"""


@pytest.mark.parametrize("failure, reason", [
    pytest.param("os.kill(os.getpid(), 9)", "the installer's process was killed by SIGKILL and printed nothing",
                 marks=pytest.mark.skipif(os.name == "nt", reason="POSIX signals")),
    ("sys.exit(3)", "the installer's process ended with status 3 and printed nothing"),
    ("raise ImportError('no Add_strategy_Orvanta here')", "ImportError: no Add_strategy_Orvanta here"),
])
@pytest.mark.parametrize("in_trial", [True, False], ids=["trial", "host"])
def test_a_failed_installer_run_always_says_why(tmp_path, capsys, monkeypatch, failure, reason, in_trial):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    page = (host / "index.html").read_bytes()
    monkeypatch.setattr(installer, "RUNNER", FAILING_RUN.format(in_trial=in_trial, failure=failure,
                                                                real=installer.RUNNER))
    assert main(["install", str(host)]) == 1
    err = capsys.readouterr().err
    assert err.startswith("orvanta: error: the installer failed") and reason in err
    if in_trial:
        assert "nothing was copied or changed" in err and module_files(host) == []
    assert (host / "index.html").read_bytes() == page


# --- Windows: a loaded module is moved aside, never overwritten ----------------

def test_a_module_in_use_is_moved_aside_and_removed_once_it_is_free(tmp_path, monkeypatch):
    origin, target = tmp_path / "new.pyd", tmp_path / "host" / "Orvanta.pyd"
    target.parent.mkdir()
    origin.write_bytes(b"new build")
    target.write_bytes(b"loaded build")
    held = open(target, "rb")
    plain_unlink = os.unlink
    monkeypatch.setattr(os, "unlink", lambda p, *a, **k: (_ for _ in ()).throw(PermissionError(13, "in use")))
    assert installer.put_module(str(origin), str(target), move_aside=True)
    monkeypatch.setattr(os, "unlink", plain_unlink)
    assert target.read_bytes() == b"new build" and held.read() == b"loaded build"
    held.close()
    aside = [p for p in target.parent.iterdir() if p != target]
    assert [p.name.startswith(installer.ASIDE) and p.read_bytes() for p in aside] == [b"loaded build"]
    # The next install removes it, whatever its age; a second put changes nothing.
    assert installer.remove_leftovers(str(target.parent)) == [aside[0].name]
    assert not installer.put_module(str(origin), str(target), move_aside=True)
    assert sorted(target.parent.iterdir()) == [target]


def test_a_module_that_cannot_even_be_moved_aside_asks_to_close_the_host(tmp_path, monkeypatch):
    origin, target = tmp_path / "new.pyd", tmp_path / "Orvanta.pyd"
    origin.write_bytes(b"new build")
    target.write_bytes(b"loaded build")
    monkeypatch.setattr(os, "replace", lambda *a: (_ for _ in ()).throw(PermissionError(13, "Access is denied")))
    with pytest.raises(installer.InstallError, match=r"^Orvanta.pyd in .* is in use and cannot be replaced "
                                                     r"\(Access is denied\): close the host and install again$"):
        installer.put_module(str(origin), str(target), move_aside=True)
    assert target.read_bytes() == b"loaded build"


def test_temporary_files_of_killed_installs_are_removed_after_a_day(tmp_path, capsys):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    day_old = time.time() - 25 * 3600
    names = {".index.html.4242.0.tmp": day_old, ".scripts.js.4242.1.tmp": day_old,
             ".orvanta-module-abc.tmp": day_old, ".index.html.4243.0.tmp": time.time(),
             "index.html.bak": day_old}
    for name, when in names.items():
        (host / name).write_text("left behind")
        os.utime(host / name, (when, when))
    assert main(["install", str(host)]) == 0
    left = {p.name for p in host.iterdir()}
    assert {".index.html.4243.0.tmp", "index.html.bak"} <= left      # too young, or not ours
    assert not {".index.html.4242.0.tmp", ".scripts.js.4242.1.tmp", ".orvanta-module-abc.tmp"} & left


@pytest.mark.parametrize("file, old, new, said", [
    ("index.html", "brondel_center_input", "brondel_input",
     "in index.html it looks for the Pellinor option of the strategy menu (with a blank after its </option>) "
     "and for the input of the Brondel strategy's lucky number, and did not find the input of the Brondel "
     "strategy's lucky number"),
    ("scripts.js", 'brondelInput.value = "";', "brondelInput.value = null;",
     "in scripts.js it looks for the call of toggleMossgardOptions() and for the line of the Brondel listener "
     "that empties its input, and did not find the line of the Brondel listener that empties its input"),
])
def test_an_unrecognised_file_is_named_with_what_it_lacks(tmp_path, capsys, file, old, new, said):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    text = (host / file).read_text()
    assert old in text
    (host / file).write_text(text.replace(old, new))
    assert main(["install", str(host)]) == 1
    err = capsys.readouterr().err
    assert err == (f"orvanta: error: the installer does not recognise {file} of {host}: {said}; "
                   f"nothing was copied or changed\n")
