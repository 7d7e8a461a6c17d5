"""Both modules' sources compile for 64- and 32-bit Windows: a cross-compile
with Debian's MinGW-w64 through the project's own CMake file (every source,
flag and warning-as-error setting of the real build), against this
interpreter's 3.12 headers with the settings of a Windows build of CPython
(tests/windows/pyconfig.h). Objects only: nothing here links against a
Windows interpreter, which this machine does not have."""
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINDOWS = pathlib.Path(__file__).resolve().parent / "windows"


def cmake():
    return shutil.which("cmake", path=sysconfig.get_path("scripts")) or shutil.which("cmake")


@pytest.fixture(scope="module")
def windows_headers(tmp_path_factory):
    """The 3.12 headers with a Windows build's pyconfig.h in place of this one's."""
    headers = tmp_path_factory.mktemp("windows") / "include"
    shutil.copytree(sysconfig.get_paths()["include"], headers)
    shutil.copy(WINDOWS / "pyconfig.h", headers / "pyconfig.h")
    return headers


@pytest.mark.parametrize("arch", ["x86_64", "i686"])
def test_both_modules_compile_for_windows_with_warnings_as_errors(windows_headers, tmp_path, arch):
    if not shutil.which(f"{arch}-w64-mingw32-g++"):
        if os.environ.get("CI"):
            pytest.fail(f"{arch}-w64-mingw32-g++ is missing: apt-get install mingw-w64")
        pytest.skip("MinGW-w64 is not installed (apt-get install mingw-w64)")
    tool = cmake()
    assert tool, "cmake is one of the test tools (pip install .[test])"
    build = tmp_path / "build"
    steps = [
        [tool, "-S", str(ROOT), "-B", str(build), f"-DCMAKE_TOOLCHAIN_FILE={WINDOWS / f'mingw-{arch}.cmake'}",
         f"-DORVANTA_OBJECTS_ONLY_HEADERS={windows_headers}", "-DORVANTA_WERROR=ON", "-DCMAKE_BUILD_TYPE=Release"],
        [tool, "--build", str(build), "--parallel", str(os.cpu_count() or 2)],
    ]
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    objects = sorted(p.name for p in build.rglob("*.obj")) or sorted(p.name for p in build.rglob("*.o"))
    sources = [p.name for d in ("strategy", "installer", "chains") for p in (ROOT / d).glob("*.cpp")]
    # Every source of both modules was compiled (a source left out of the
    # build would be left out here too, and noticed).
    assert sorted(o.split(".")[0] for o in objects) == sorted(s.split(".")[0] for s in sources)
