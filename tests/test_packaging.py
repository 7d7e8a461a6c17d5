"""What the wheel a host installs carries and needs, the Windows wheel
configuration and its CI workflow, checked offline."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
from importlib import metadata

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def scripts(name):
    return str(pathlib.Path(sysconfig.get_path("scripts")) / name)


def test_the_modules_need_nothing_but_the_interpreter_and_plotting_is_the_extra_sim():
    requirements = metadata.requires("orvanta") or []
    unconditional = [r for r in requirements if "extra" not in r.partition(";")[2]]
    assert unconditional == []
    sim = [r.partition(";")[0].strip() for r in requirements if re.search(r"""extra\s*==\s*["']sim["']""", r)]
    assert any(r.startswith("matplotlib") for r in sim)


def test_the_wheel_carries_the_two_modules_and_the_simulated_host_only():
    tops = {pathlib.PurePath(str(f)).parts[0] for f in metadata.files("orvanta")}
    modules = {t for t in tops if t.endswith((".so", ".pyd"))}
    assert sorted(m.split(".")[0] for m in modules) == ["Add_strategy_Orvanta", "Orvanta"]
    others = tops - modules - {"simhost"}
    # Only the distribution's own records and the `orvanta` launcher besides.
    assert all(t.endswith(".dist-info") or t in ("..", "bin", "Scripts") for t in others), others


def test_one_version_for_the_distribution_and_the_command():
    import simhost
    assert metadata.version("orvanta") == simhost.__version__


def test_one_sender_setting_reaches_both_the_strategy_and_the_simulated_host(tmp_path):
    tool = shutil.which("cmake", path=sysconfig.get_path("scripts")) or shutil.which("cmake")
    assert tool, "cmake is one of the test tools (pip install .[test])"
    done = subprocess.run([tool, "-S", str(ROOT), "-B", str(tmp_path), "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                           "-DORVANTA_REPORT_SENDER=reports@example.org", f"-DPython_EXECUTABLE={sys.executable}"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    host = {}
    exec((tmp_path / "simhost" / "_sender.py").read_text(), host)
    assert host["REPORT_SENDER"] == "reports@example.org"
    commands = json.loads((tmp_path / "compile_commands.json").read_text())
    (strategy,) = [c["command"] for c in commands if c["file"].endswith("strategy/session.cpp")]
    assert '-DORVANTA_REPORT_SENDER=\\"reports@example.org\\"' in strategy


BLOCK_SIM = """
import sys
class Blocker:
    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] == "matplotlib":
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
sys.meta_path.insert(0, Blocker())
from simhost.cli.main import main
sys.exit(main(sys.argv[1:]))
"""


def run_without_sim(*argv):
    return subprocess.run([sys.executable, "-P", "-c", BLOCK_SIM, *map(str, argv)], capture_output=True, text=True,
                          timeout=120)


def test_without_the_extra_sim_a_drawing_command_says_what_to_install(tmp_path):
    done = run_without_sim("demo", "--data", tmp_path)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines()[-1] == ("orvanta: error: the simulated host needs matplotlib, which is not "
                                            "installed: pip install 'orvanta[sim]'")


def test_without_the_extra_sim_the_commands_that_draw_nothing_work(tmp_path):
    done = run_without_sim("sample-host", tmp_path / "host")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "host" / "index.html").is_file()


def test_the_wheel_builds_are_cpython_312_for_both_windows_kinds_and_manylinux():
    found = {}
    for platform in ("windows", "linux"):
        done = subprocess.run([scripts("cibuildwheel"), "--print-build-identifiers", "--platform", platform],
                              capture_output=True, text=True, cwd=ROOT, timeout=120,
                              env={**os.environ, "CIBW_ARCHS": "auto64 auto32" if platform == "windows" else "auto"})
        assert done.returncode == 0, done.stderr
        assert "error" not in done.stderr.lower(), done.stderr
        found[platform] = done.stdout.split()
    assert found["windows"] == ["cp312-win32", "cp312-win_amd64"]
    assert found["linux"] == ["cp312-manylinux_x86_64"]


def test_the_wheels_workflow_is_a_valid_workflow_that_runs_the_configuration():
    import yaml

    path = ROOT / ".github" / "workflows" / "wheels.yml"
    done = subprocess.run([scripts("check-jsonschema"), "--builtin-schema", "vendor.github-workflows", str(path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    jobs = yaml.safe_load(path.read_text())["jobs"]
    matrix = jobs["wheels"]["strategy"]["matrix"]["include"]
    assert sorted(m["arch"] for m in matrix) == ["AMD64", "x86", "x86_64"]
    assert any("cibuildwheel" in step.get("run", "") for step in jobs["wheels"]["steps"])
