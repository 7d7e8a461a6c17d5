"""The module's C++ round to cents against the interpreter's round(x, 2).

The C++ function is internal to the module, so the proof is a small program
(round_check.cpp) that embeds this interpreter, generates some millions of
doubles where rounding is delicate and compares both answers bit for bit.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Share of the full case list (1.0 is about 29 million doubles); about 15 s.
SCALE = "0.5"


def cmake():
    """The cmake installed with the test tools, else the one on PATH."""
    return shutil.which("cmake", path=sysconfig.get_path("scripts")) or shutil.which("cmake")


@pytest.fixture(scope="module")
def round_check(tmp_path_factory):
    # Built by the project's own CMake file, so with exactly the modules'
    # compiler settings (floating-point flags, warnings as errors).
    tool = cmake()
    assert tool, "cmake is one of the test tools (pip install .[test])"
    build = tmp_path_factory.mktemp("round_check")
    configure = [tool, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DORVANTA_ROUND_CHECK=ON", "-DORVANTA_WERROR=ON", f"-DPython_EXECUTABLE={sys.executable}"]
    for step in (configure, [tool, "--build", str(build), "--target", "round_check", "--config", "Release"]):
        done = subprocess.run(step, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    found = [p for p in build.rglob("round_check*") if p.is_file() and p.suffix in ("", ".exe")]
    assert found, "round_check was not built"
    return found[0]


def test_round2_is_bit_identical_to_the_interpreters_round(round_check):
    run = subprocess.run([str(round_check), SCALE], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    checked, mismatches = map(int, re.search(r"checked (\d+) mismatches (\d+)", run.stdout).groups())
    assert mismatches == 0
    assert checked > 10_000_000
    # The delicate branch (the product rounded exactly onto a half) was exercised.
    halves = int(re.search(r"product rounded onto a half: (\d+)", run.stdout).group(1))
    assert halves > 100_000
