"""Both modules' sources compile and link for 64- and 32-bit Windows: a
cross-compile with Debian's MinGW-w64 through the project's own CMake file
(every source, flag and warning-as-error setting of the real build), against
this interpreter's 3.12 headers with the settings of a Windows build of
CPython (tests/windows/pyconfig.h). The modules are then linked against an
import library of python312.dll made from what those headers declare as
exported (PyAPI_FUNC, PyAPI_DATA): a call of anything else, which would fail
to load on every Windows machine, fails to link here."""
import os
import pathlib
import re
import shutil
import subprocess
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINDOWS = pathlib.Path(__file__).resolve().parent / "windows"
MODULES = {"Orvanta": "strategy", "Add_strategy_Orvanta": "installer"}
# What the interpreter's public headers offer an extension module.
PUBLIC_HEADERS = ("Python.h", "frameobject.h", "marshal.h", "structmember.h")
# Besides the interpreter, a module may use only what every Windows has.
SYSTEM_DLLS = re.compile(r"(?i)^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$")


def cmake():
    return shutil.which("cmake", path=sysconfig.get_path("scripts")) or shutil.which("cmake")


def run(cmd, **kwargs):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kwargs)
    assert done.returncode == 0, " ".join(map(str, cmd)) + "\n" + done.stdout[-4000:] + done.stderr[-4000:]
    return done.stdout


@pytest.fixture(scope="module")
def windows_headers(tmp_path_factory):
    """The 3.12 headers with a Windows build's pyconfig.h in place of this one's."""
    headers = tmp_path_factory.mktemp("windows") / "include"
    shutil.copytree(sysconfig.get_paths()["include"], headers)
    shutil.copy(WINDOWS / "pyconfig.h", headers / "pyconfig.h")
    return headers


@pytest.fixture(scope="module", params=["x86_64", "i686"])
def windows_build(request, windows_headers, tmp_path_factory):
    """(arch, build folder): every source of the project compiled for Windows."""
    arch = request.param
    if not shutil.which(f"{arch}-w64-mingw32-g++"):
        if os.environ.get("CI"):
            pytest.fail(f"{arch}-w64-mingw32-g++ is missing: apt-get install mingw-w64")
        pytest.skip("MinGW-w64 is not installed (apt-get install mingw-w64)")
    tool = cmake()
    assert tool, "cmake is one of the test tools (pip install .[test])"
    build = tmp_path_factory.mktemp(f"build-{arch}")
    run([tool, "-S", str(ROOT), "-B", str(build), f"-DCMAKE_TOOLCHAIN_FILE={WINDOWS / f'mingw-{arch}.cmake'}",
         f"-DORVANTA_OBJECTS_ONLY_HEADERS={windows_headers}", "-DORVANTA_WERROR=ON", "-DCMAKE_BUILD_TYPE=Release"])
    run([tool, "--build", str(build), "--parallel", str(os.cpu_count() or 2)])
    return arch, build


def test_both_modules_compile_for_windows_with_warnings_as_errors(windows_build):
    _, build = windows_build
    objects = sorted(p.name for p in build.rglob("*.obj")) or sorted(p.name for p in build.rglob("*.o"))
    sources = [p.name for d in ("strategy", "installer", "chains", "simtable") for p in (ROOT / d).glob("*.cpp")]
    # Every source of both modules was compiled (a source left out of the
    # build would be left out here too, and noticed).
    assert sorted(o.split(".")[0] for o in objects) == sorted(s.split(".")[0] for s in sources)


# --- The import library -------------------------------------------------------

def without_attributes(text):
    """text without its __attribute__((...)) parts."""
    out, i = [], 0
    while (j := text.find("__attribute__", i)) >= 0:
        out.append(text[i:j])
        k, depth = text.index("(", j), 0
        while True:
            depth += {"(": 1, ")": -1}.get(text[k], 0)
            if depth == 0:
                break
            k += 1
        i = k + 1
    return "".join(out) + text[i:]


def declared_exports(preprocessed, headers):
    """(functions, data) that the interpreter's own headers declare with
    PyAPI_FUNC and PyAPI_DATA, as a Windows extension module sees them: both
    expand to dllimport there. The system's headers are left out."""
    kept, ours = [], False
    for line in preprocessed.splitlines():
        marker = re.match(r'# \d+ "(.*)"', line)
        if marker:
            ours = pathlib.Path(marker.group(1)).is_relative_to(headers)
        elif ours:
            kept.append(line)
    text = " ".join(kept)
    functions, data = set(), set()
    for m in re.finditer(r"(extern\s+)?__attribute__\(\(dllimport\)\)", text):
        decl = without_attributes(text[m.end():text.index(";", m.end())])
        hook = m.group(1) and re.search(r"\(\s*\*\s*(\w+)\s*\)", decl)  # int (*PyOS_InputHook)(void)
        if hook:
            name = hook.group(1)
        else:
            head = decl.split("(")[0] if "(" in decl else re.sub(r"\[.*?\]", "", decl)
            name = re.findall(r"\w+", head)[-1]
        (data if m.group(1) else functions).add(name)
    return functions, data


@pytest.fixture(scope="module")
def import_library(windows_build, windows_headers):
    arch, build = windows_build
    source = "".join(f"#include <{h}>\n" for h in PUBLIC_HEADERS)
    preprocessed = run([f"{arch}-w64-mingw32-g++", "-E", "-x", "c++", "-std=c++20", f"-I{windows_headers}", "-"],
                       input=source)
    functions, data = declared_exports(preprocessed, windows_headers)
    # The parse found the interpreter's interface, and only that.
    assert {"PyLong_FromLong", "Py_BuildValue", "_Py_Dealloc", "PyModuleDef_Init", "Py_FatalError"} <= functions
    assert {"PyExc_TypeError", "_Py_NoneStruct", "PyOS_InputHook", "_Py_ctype_tolower"} <= data
    assert all(re.match(r"_?Py|PyOS_", name) for name in functions | data), sorted(
        n for n in functions | data if not re.match(r"_?Py", n))
    definition = build / "python312.def"
    definition.write_text("LIBRARY python312.dll\nEXPORTS\n" + "".join(f"    {n}\n" for n in sorted(functions))
                          + "".join(f"    {n} DATA\n" for n in sorted(data)))
    library = build / "libpython312.a"
    run([f"{arch}-w64-mingw32-dlltool", "-d", str(definition), "-l", str(library), "-D", "python312.dll"])
    return library


def link(arch, output, inputs, library):
    return subprocess.run([f"{arch}-w64-mingw32-g++", "-shared", "-o", str(output), *map(str, inputs), str(library),
                           "-static-libgcc", "-static-libstdc++", "-static"],
                          capture_output=True, text=True, timeout=600)


@pytest.mark.parametrize("module", MODULES)
def test_each_module_links_against_the_interpreters_declared_exports_only(windows_build, import_library, module):
    arch, build = windows_build
    objects = sorted((build / "CMakeFiles" / f"{module}.dir").rglob("*.obj"))
    assert {p.parent.name for p in objects} == {MODULES[module]}
    dll = build / f"{module}.pyd"
    done = link(arch, dll, objects, import_library)
    assert done.returncode == 0, done.stderr[-4000:]
    table = run([f"{arch}-w64-mingw32-objdump", "-p", str(dll)])
    imported = re.findall(r"DLL Name: (\S+)", table)
    assert "python312.dll" in imported
    assert [d for d in imported if d != "python312.dll" and not SYSTEM_DLLS.match(d)] == []
    exports = re.findall(r"^\s*\[\s*\d+\]\s+(\w+)\s*$", table.split("Export Address Table")[-1], re.M)
    assert exports == [f"PyInit_{module}"]


@pytest.mark.parametrize("name, links", [("PyLong_FromLong", True), ("PyOrvanta_NotExported", False)])
def test_a_call_outside_the_declared_exports_fails_to_link(windows_build, import_library, tmp_path, name, links):
    arch, _ = windows_build
    probe = tmp_path / "probe.cpp"
    probe.write_text(f'extern "C" __declspec(dllimport) void* {name}(long);\n'
                     f'extern "C" __declspec(dllexport) void* probe() {{ return {name}(1); }}\n')
    done = link(arch, tmp_path / "probe.dll", [probe], import_library)
    assert (done.returncode == 0) == links, done.stderr
    if not links:
        assert "undefined reference to" in done.stderr and name in done.stderr
