"""The module's C++ round to cents against the interpreter's round(x, 2).

The C++ function is internal to the module, so the proof is a small program
(round_check.cpp) that embeds this interpreter, generates some millions of
doubles where rounding is delicate and compares both answers bit for bit.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sysconfig

import pytest

HERE = pathlib.Path(__file__).resolve().parent
STRATEGY = HERE.parent / "strategy"
# Share of the full case list (1.0 is about 29 million doubles); about 15 s.
SCALE = "0.5"


def embed_flags():
    libdir = sysconfig.get_config_var("LIBDIR")
    return (
        [f"-I{sysconfig.get_paths()['include']}"],
        [f"-L{libdir}", f"-Wl,-rpath,{libdir}", f"-lpython{sysconfig.get_config_var('LDVERSION')}"]
        + (sysconfig.get_config_var("LIBS") or "").split()
        + (sysconfig.get_config_var("SYSLIBS") or "").split(),
    )


@pytest.fixture(scope="module")
def round_check(tmp_path_factory):
    compiler = os.environ.get("CXX") or shutil.which("g++")
    if not compiler:
        pytest.skip("no C++ compiler to build the rounding check")
    if not sysconfig.get_config_var("Py_ENABLE_SHARED"):
        pytest.skip("this interpreter has no shared library to embed")
    exe = tmp_path_factory.mktemp("round_check") / "round_check"
    cflags, ldflags = embed_flags()
    # The module's own floating-point settings: no contraction, no fast math.
    cmd = [compiler, "-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra", "-Werror",
           f"-I{STRATEGY}", *cflags, str(HERE / "round_check.cpp"), "-o", str(exe), *ldflags]
    built = subprocess.run(cmd, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    return exe


def test_round2_is_bit_identical_to_the_interpreters_round(round_check):
    run = subprocess.run([str(round_check), SCALE], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    checked, mismatches = map(int, re.search(r"checked (\d+) mismatches (\d+)", run.stdout).groups())
    assert mismatches == 0
    assert checked > 10_000_000
    # The delicate branch (the product rounded exactly onto a half) was exercised.
    halves = int(re.search(r"product rounded onto a half: (\d+)", run.stdout).group(1))
    assert halves > 100_000
