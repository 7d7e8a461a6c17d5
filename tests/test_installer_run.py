"""Importing Add_strategy_Orvanta: its namespace and fragments, and the patch of
a host page and script (copies of the sample host's), each run in a fresh process."""
import importlib.util
import os
import shutil
import subprocess
import sys
import textwrap
import time
from html.parser import HTMLParser
from pathlib import Path

import pytest

HOSTPAGE = Path(__file__).resolve().parent.parent / "simhost" / "hostpage"
NODE = shutil.which("node")

ATTRIBUTES = [
    "os", "sys", "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
    "delete_blocks_from_html_file", "delete_blocks_from_js_file", "code1", "code2", "code3", "code4",
    "base_path", "file_path_html", "file_path_js",
]

# (lead blanks, text, trail blanks) of every fragment line.
FRAGMENT_TABLE = {
    "code1": [(44, '<option value="Orvanta">Orvanta</option>', 0)],
    "code2": [
        (36, '<div id="orvanta_sector_container" class="hidden">', 0),
        (40, '<div class="input-row">', 0),
        (42, '<input type="text" id="orvanta_sector" name="orvanta_sector" '
             'placeholder="Enter sectors (e.g. 1,3,6)">', 0),
        (40, "</div>", 0),
        (36, "</div>", 2),
        (36, '<div id="orvanta_progression_container" class="hidden">', 0),
        (40, '<div class="input-row">', 0),
        (42, '<input type="text" id="orvanta_progression" name="orvanta_progression" '
             'placeholder="Enter progressions (e.g. 2,4,6)">', 0),
        (40, "</div>", 7),
    ],
    "code3": [(0, "toggleOrvantaOptions();", 0)],
    "code4": [
        (0, "function toggleOrvantaOptions() {", 0),
        (4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0),
        (4, "var OrvantaOptionsContainer = document.getElementById('orvanta_sector_container');", 1),
        (4, "var OrvantaOptionsMenu = document.getElementById('orvanta_sector');", 1),
        (4, "var OrvantaProgOptions = document.getElementById('orvanta_progression_container');", 1),
        (4, "var OrvantaProgMenu = document.getElementById('orvanta_progression');", 1),
        (4, "", 0),
        (4, "// Event listener for strategy selection", 0),
        (4, "strategyDropdown.addEventListener('change', function () {", 0),
        (8, "if (this.value === 'Orvanta') {", 0),
        (12, "OrvantaOptionsContainer.classList.remove('hidden');", 1),
        (12, "OrvantaOptionsMenu.setAttribute('required', 'required');", 0),
        (12, "OrvantaProgOptions.classList.remove('hidden');", 5),
        (8, "} else {", 0),
        (12, "OrvantaOptionsContainer.classList.add('hidden');", 2),
        (12, "OrvantaOptionsMenu.removeAttribute('required');", 0),
        (12, 'OrvantaOptionsMenu.value = "";', 1),
        (12, "OrvantaProgOptions.classList.add('hidden');", 1),
        (12, 'OrvantaProgMenu.value = "";', 0),
    ],
}


def fragment_lines(name):
    return [" " * lead + text + " " * trail for lead, text, trail in FRAGMENT_TABLE[name]]


def fragment(name):
    return "\n" + "".join(line + "\n" for line in fragment_lines(name))


OPTION_ANCHOR = '<option value="Pellinor">Pellinor</option> '
INPUT_ANCHOR = " " * 40 + ('<input type="number" id="brondel_center_input" name="brondel_center" '
                           'placeholder="Your lucky number" min="1" max="36">')
CALL_ANCHOR = "toggleMossgardOptions();"
RESET_ANCHOR = 'brondelInput.value = "";'


def run_import(code="", meipass=None, path_first=None):
    """Imports the installer in a new interpreter, then runs code; its output."""
    prelude = "import sys\n"
    if path_first:
        prelude += f"sys.path.insert(0, {str(path_first)!r})\n"
    if meipass:
        prelude += f"sys._MEIPASS = {str(meipass)!r}\n"
    prelude += "import Add_strategy_Orvanta as inst\n"
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=60, cwd=os.path.dirname(__file__))
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


@pytest.fixture
def host(tmp_path):
    """A copy of the sample host's page, script and stylesheet."""
    folder = tmp_path / "host"
    shutil.copytree(HOSTPAGE, folder)
    return folder


def lines_of(path):
    with open(path) as f:
        return f.read().split("\n")


class PageCheck(HTMLParser):
    """Every element closed in order, no id twice; the ancestors of every id."""
    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def __init__(self, text):
        super().__init__()
        self.stack, self.errors, self.ancestors = [], [], {}
        self.feed(text)
        self.close()
        self.errors += [f"<{tag}> never closed" for tag, _ in self.stack]

    def handle_starttag(self, tag, attrs):
        ident = dict(attrs).get("id")
        if ident:
            if ident in self.ancestors:
                self.errors.append(f"id {ident} twice")
            self.ancestors[ident] = [i for _, i in self.stack]
        if tag not in self.VOID:
            self.stack.append((tag, ident))

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1][0] != tag:
            self.errors.append(f"</{tag}> closes {self.stack[-1][0] if self.stack else 'nothing'}")
        else:
            self.stack.pop()


def assert_script_parses(path):
    if NODE:
        proc = subprocess.run([NODE, "--check", str(path)], capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stderr
        return
    if os.environ.get("CI", "").lower() not in ("", "0", "false"):
        pytest.fail("node is missing: CI checks the patched script's syntax with it (apt-get install nodejs)")
    text = path.read_text()  # no node here: at least the brackets must balance
    for o, c in ["{}", "()", "[]"]:
        assert text.count(o) == text.count(c)


def installed(host):
    page, script = (host / "index.html").read_text(), (host / "scripts.js").read_text()
    return {
        "options": page.count('<option value="Orvanta">Orvanta</option>'),
        "sector containers": page.count('id="orvanta_sector_container"'),
        "progression containers": page.count('id="orvanta_progression_container"'),
        "functions": script.count("function toggleOrvantaOptions"),
        "calls": script.count("toggleOrvantaOptions();"),
    }


ONE_OF_EACH = {"options": 1, "sector containers": 1, "progression containers": 1, "functions": 1, "calls": 1}


# --- Namespace and fragments -------------------------------------------------

def test_namespace_in_binding_order_with_byte_exact_fragments(tmp_path):
    out = run_import("""
        import os
        print([n for n in vars(inst) if not n.startswith("__")])
        print(inst.os is os, inst.sys is sys, inst.__doc__)
        for name in ("code1", "code2", "code3", "code4"):
            print(repr(getattr(inst, name)))
    """, meipass=tmp_path)
    names, modules, *codes = out.splitlines()[-6:]
    assert eval(names) == ATTRIBUTES
    assert modules == "True True None"
    assert [eval(c) for c in codes] == [fragment(n) for n in ("code1", "code2", "code3", "code4")]
    for text in map(eval, codes):
        assert text.isascii() and "\t" not in text


# --- The base folder -----------------------------------------------------------

def test_base_folder_is_meipass_when_present_else_the_modules_own(tmp_path):
    beside = tmp_path / "app"
    shutil.copytree(HOSTPAGE, beside)
    origin = importlib.util.find_spec("Add_strategy_Orvanta").origin
    shutil.copy(origin, beside)
    unpacked = tmp_path / "unpacked"
    shutil.copytree(HOSTPAGE, unpacked)
    show = "print(inst.base_path); print(inst.file_path_html); print(inst.file_path_js)"

    out = run_import(show, meipass=unpacked, path_first=beside)
    assert out.splitlines() == [str(unpacked), str(unpacked / "index.html"), str(unpacked / "scripts.js")]
    assert installed(unpacked) == ONE_OF_EACH
    assert (beside / "index.html").read_bytes() == (HOSTPAGE / "index.html").read_bytes()

    out = run_import(show, path_first=beside)
    assert out.splitlines() == [str(beside), str(beside / "index.html"), str(beside / "scripts.js")]
    assert installed(beside) == ONE_OF_EACH


# --- The patch ---------------------------------------------------------------

def test_sample_host_is_well_formed_before_patching():
    assert PageCheck((HOSTPAGE / "index.html").read_text()).errors == []
    assert_script_parses(HOSTPAGE / "scripts.js")


def test_one_run_adds_each_piece_once_where_the_host_expects_it(host):
    page_before, script_before = lines_of(host / "index.html"), lines_of(host / "scripts.js")
    files_before = sorted(os.listdir(host))
    assert run_import(meipass=host) == ""
    assert installed(host) == ONE_OF_EACH

    page = lines_of(host / "index.html")
    p = page.index(" " * 44 + OPTION_ANCHOR)
    assert page[p + 1] == fragment_lines("code1")[0]
    b = page.index(INPUT_ANCHOR)
    closing = page_before[page_before.index(INPUT_ANCHOR) + 1]
    assert closing.strip() == "</div>"
    assert page[b + 1:b + 13] == [closing, ""] + fragment_lines("code2") + [closing]
    assert page[b + 13] == page_before[page_before.index(INPUT_ANCHOR) + 2]

    check = PageCheck("\n".join(page))
    assert check.errors == []
    # The new containers are siblings of the one holding the brondel input.
    siblings = check.ancestors["brondel_center_container"]
    assert check.ancestors["orvanta_sector_container"] == siblings
    assert check.ancestors["orvanta_progression_container"] == siblings

    script = lines_of(host / "scripts.js")
    c = next(i for i, line in enumerate(script) if CALL_ANCHOR in line)
    assert script[c + 1] == "toggleOrvantaOptions();"
    r = next(i for i, line in enumerate(script) if RESET_ANCHOR in line)
    r0 = next(i for i, line in enumerate(script_before) if RESET_ANCHOR in line)
    closers = script_before[r0 + 1:r0 + 4]
    assert closers == ["        }", "    });", "}"]
    assert script[r + 1:r + 27] == closers + [""] + fragment_lines("code4") + closers
    assert_script_parses(host / "scripts.js")
    assert sorted(os.listdir(host)) == files_before          # no backups or leftovers


def test_a_second_start_changes_nothing_and_says_so(host):
    run_import(meipass=host)
    after_first = {p.name: p.read_bytes() for p in host.iterdir()}
    out = run_import(meipass=host)
    assert {p.name: p.read_bytes() for p in host.iterdir()} == after_first
    lines = out.splitlines()
    assert len(lines) == 4
    for line, path in zip(lines, ["index.html", "index.html", "scripts.js", "scripts.js"]):
        assert line.startswith(f"Orvanta is already installed in {host / path} (") and line.endswith("); skipped.")


def test_imported_by_code_without_print_or_open_the_patch_runs_as_usual(host):
    # The installer's run sees the built-ins of its import, not those of the
    # code whose import statement started it.
    code = (f"import sys\nsys._MEIPASS = {str(host)!r}\n"
            "exec('import Add_strategy_Orvanta', {'__builtins__': {'__import__': __import__}})\n")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          cwd=os.path.dirname(__file__))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == ""
    # Every piece is in place: the next start skips all four.
    assert run_import(meipass=host).count("; skipped.") == 4


# Texts that name the strategy's pieces without being an installed fragment.
SIMILAR_TEXTS = [
    ("style rule for the container", "index.html", "</head>",
     "    <style>#orvanta_sector_container { margin: 0; }</style>\n"),
    ("comment holding the option", "index.html", "</head>",
     '    <!-- <option value="Orvanta">Orvanta</option> comes from the installer -->\n'),
    ("comment naming the call", "scripts.js", "function toggleMossgardOptions",
     "// toggleOrvantaOptions(); is added by the installer\n"),
    ("function of a longer name", "scripts.js", "function toggleMossgardOptions",
     "function toggleOrvantaOptionsLegacy() {}\n"),
]


@pytest.mark.parametrize("file, before, text", [c[1:] for c in SIMILAR_TEXTS], ids=[c[0] for c in SIMILAR_TEXTS])
def test_similar_text_in_a_fresh_host_does_not_count_as_installed(host, file, before, text):
    path = host / file
    content = path.read_text()
    path.write_text(content.replace(before, text + before, 1))
    assert run_import(meipass=host) == ""
    page, script = (host / "index.html").read_text(), (host / "scripts.js").read_text()
    assert fragment("code1") in page and fragment("code2") in page
    assert fragment("code3") in script and fragment("code4") in script


def test_pellinor_line_without_its_trailing_blank_gets_no_option_but_the_inputs(host):
    page = host / "index.html"
    page.write_text(page.read_text().replace(OPTION_ANCHOR, OPTION_ANCHOR.rstrip()))
    out = run_import(meipass=host)
    assert out == f"Target line '{OPTION_ANCHOR}' not found in file. Code not added.\n"
    assert installed(host) == {**ONE_OF_EACH, "options": 0}


def test_missing_page_prints_two_errors_and_the_script_is_still_patched(host):
    (host / "index.html").unlink()
    out = run_import(meipass=host)
    missing = f"An error occurred: [Errno 2] No such file or directory: '{host / 'index.html'}'\n"
    assert out == missing * 2
    script = (host / "scripts.js").read_text()
    assert script.count("function toggleOrvantaOptions") == 1 and script.count("toggleOrvantaOptions();") == 1
    assert not (host / "index.html").exists()


def test_later_imports_in_the_same_process_patch_nothing(host):
    # The files are put back after the first run: any further run would show.
    out = run_import(f"""
        import shutil
        def restore():
            for name in ("index.html", "scripts.js"):
                shutil.copy({str(HOSTPAGE)!r} + "/" + name, inst.base_path)
        restore()
        import Add_strategy_Orvanta as again
        print(again is inst)
        del sys.modules["Add_strategy_Orvanta"]
        try:
            import Add_strategy_Orvanta
        except ImportError as e:
            print("refused:", e)
        print("Add_strategy_Orvanta" in sys.modules)
    """, meipass=host)
    assert out.splitlines() == [
        "True", "refused: Add_strategy_Orvanta is already initialised in this process", "False"]
    for name in ("index.html", "scripts.js"):
        assert (host / name).read_bytes() == (HOSTPAGE / name).read_bytes()


def test_loading_into_a_second_interpreter_is_refused(host):
    out = run_import(f"""
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import sys\\nsys._MEIPASS = {str(host)!r}\\n"
                                    "import Add_strategy_Orvanta\\n")
        except interpreters.RunFailedError as e:
            print("refused:", e)
    """, meipass=host / "none")
    assert out.splitlines()[-1].startswith("refused: ") and "ImportError" in out
    for name in ("index.html", "scripts.js"):
        assert (host / name).read_bytes() == (HOSTPAGE / name).read_bytes()


# --- Hosts starting at once ----------------------------------------------------

# Host processes started together. Host k reads what it checks ("already
# installed?") slowly, k + 1 pauses long, so that without a lock each one finds
# a file unpatched while the one before it is patching it, and then patches
# the patched file again.
SLOW_START = textwrap.dedent("""
    import builtins, collections, os, sys, time
    host, start, k = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    plain_open = builtins.open
    reads = collections.Counter()

    class SlowCheck:
        def __init__(self, f):
            self.f = f
        def readlines(self):
            lines = self.f.readlines()
            time.sleep(0.15 * (k + 1))
            return lines
        def __getattr__(self, name):
            return getattr(self.f, name)

    def open(file, mode="r", *args, **kwargs):
        f = plain_open(file, mode, *args, **kwargs)
        name = os.path.basename(str(file))
        if mode == "r" and name in ("index.html", "scripts.js"):
            reads[name] += 1
            if reads[name] % 2:  # each insertion's check; its own read follows
                return SlowCheck(f)
        return f

    builtins.open = open
    sys._MEIPASS = host
    while time.time() < start:
        time.sleep(0.005)
    import Add_strategy_Orvanta
""")


def test_hosts_starting_together_patch_the_page_and_script_once(host):
    count = 3
    start = time.time() + 1.0
    procs = [subprocess.Popen([sys.executable, "-c", SLOW_START, str(host), str(start), str(k)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              cwd=os.path.dirname(__file__)) for k in range(count)]
    try:
        results = [p.communicate(timeout=60) for p in procs]
    finally:
        for p in procs:
            p.kill()
    assert [p.returncode for p in procs] == [0] * count, [err for _, err in results]
    assert installed(host) == ONE_OF_EACH
    assert PageCheck((host / "index.html").read_text()).errors == []
    assert_script_parses(host / "scripts.js")
    # Each of the four insertions was made by one host; the others said so.
    skipped = sorted(line for out, _ in results for line in out.splitlines())
    assert len(skipped) == 4 * (count - 1)
    assert all(line.startswith("Orvanta is already installed in ") for line in skipped)
    if os.name != "nt":
        assert sorted(os.listdir(host)) == sorted(os.listdir(HOSTPAGE))  # the lock files are gone


# --- The lock in the ways it can fail ------------------------------------------

def test_a_host_stuck_holding_the_lock_delays_the_import_but_never_stops_it(host):
    fcntl = pytest.importorskip("fcntl")
    lock_files = [host / ".index.html-lock", host / ".scripts.js-lock"]
    held = [open(path, "w") for path in lock_files]
    try:
        for f in held:
            fcntl.flock(f, fcntl.LOCK_EX)
        out = run_import(meipass=host)  # would time out if the import waited for ever
        assert out == ""
        assert installed(host) == ONE_OF_EACH
        # The stuck host's lock files are its own: left where they are.
        assert all(path.exists() for path in lock_files)
    finally:
        for f in held:
            f.close()


@pytest.mark.skipif(os.name == "nt", reason="sends SIGINT")
def test_ctrl_c_while_waiting_for_the_lock_ends_the_import_with_nothing_patched(host):
    fcntl = pytest.importorskip("fcntl")
    import signal
    before = {name: (host / name).read_bytes() for name in ("index.html", "scripts.js")}
    with open(host / ".index.html-lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        proc = subprocess.Popen([sys.executable, "-c", f"import sys\nsys._MEIPASS = {str(host)!r}\n"
                                 "print('ready', flush=True)\nimport Add_strategy_Orvanta\n"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                cwd=os.path.dirname(__file__))
        try:
            assert proc.stdout.readline() == "ready\n"
            time.sleep(0.5)  # well inside the wait, far from its end
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=60)
        finally:
            proc.kill()
    assert proc.returncode != 0 and "KeyboardInterrupt" in err
    assert {name: (host / name).read_bytes() for name in before} == before


@pytest.mark.skipif(os.name == "nt", reason="links need rights on Windows")
def test_a_link_planted_under_the_locks_name_creates_nothing_where_it_points(host, tmp_path):
    target = tmp_path / "elsewhere" / "planted"
    target.parent.mkdir()
    for name in (".index.html-lock", ".scripts.js-lock"):
        os.symlink(target, host / name)
    run_import(meipass=host)
    assert not target.exists()
    assert installed(host) == ONE_OF_EACH


# flock refused as a network share may refuse it; everything else as usual.
NO_LOCKS_C = """
#include <errno.h>
int flock(int fd, int op) { (void)fd; (void)op; errno = ENOLCK; return -1; }
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="preloads a shared library")
def test_a_file_system_that_refuses_locks_is_patched_with_no_file_left_beside(host, tmp_path):
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        pytest.skip("no C compiler")
    (tmp_path / "nolocks.c").write_text(NO_LOCKS_C)
    shim = tmp_path / "nolocks.so"
    subprocess.run([cc, "-shared", "-fPIC", "-o", str(shim), str(tmp_path / "nolocks.c")], check=True, timeout=60)
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), str(shim)]))  # a sanitizer stays first
    proc = subprocess.run([sys.executable, "-c", f"import sys\nsys._MEIPASS = {str(host)!r}\n"
                           "import Add_strategy_Orvanta\n"],
                          capture_output=True, text=True, timeout=60, cwd=os.path.dirname(__file__), env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == ""
    assert installed(host) == ONE_OF_EACH
    assert sorted(os.listdir(host)) == sorted(os.listdir(HOSTPAGE))
