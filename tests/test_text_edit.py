"""The installer's five editing operations, against a plain-Python model on the
interpreter's own text-mode files, and the safety of their rewrites."""
import contextlib
import errno
import inspect
import io
import os
import stat
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

from installer_model import INSERTIONS, REMOVALS, model

F = "\nF\n"  # a fragment shaped like the installer's own: line feed first and last


def native(text):
    """Bytes of text as a text-mode file writes them on this platform."""
    return text.replace("\n", os.linesep).encode()


def put(path, content):
    if content is None:
        if path.exists():
            path.unlink()
    else:
        path.write_bytes(content)


def outcome(fn, path, *args):
    """What a call did: printed output, the file's bytes after it, the error raised."""
    out = io.StringIO()
    error = None
    with contextlib.redirect_stdout(out):
        try:
            fn(str(path), *args)
        except Exception as e:  # the removal operations raise
            error = (type(e), str(e))
    return out.getvalue(), path.read_bytes() if path.is_file() else None, error


def compare(inst, name, path, content, *args):
    """Runs the model and the module on the same file and content; both must agree,
    except that a failure leaves the file as it was (the model's own rewrite
    empties the file before a failing write)."""
    put(path, content)
    expected = outcome(model(name), path, *args)
    if expected[0].startswith("An error occurred: ") or expected[2]:
        expected = (expected[0], content, expected[2])
    put(path, content)
    actual = outcome(getattr(inst, name), path, *args)
    assert actual == expected
    assert sorted(os.listdir(path.parent)) == ([path.name] if path.exists() else [])
    return actual


# --- Insertion --------------------------------------------------------------

SIX = b"A\nT\nB\nC\nD\nE\n"

SIX_LINE_RESULTS = [
    ("add_code_after_line", "A\nT" + F + "B\nC\nD\nE\n"),
    ("add_code_after_two_lines", "A\nT\nB\n" + F + "B\nC\nD\nE\n"),
    ("add_code_after_three_lines", "A\nT\nB\nC\nD\n" + F + "B\nC\nD\nE\n"),
]


@pytest.mark.parametrize("name, written", SIX_LINE_RESULTS)
def test_six_line_example_gets_the_fragment_and_the_repeated_lines(inst, tmp_path, name, written):
    path = tmp_path / "page.html"
    path.write_bytes(SIX)
    assert outcome(getattr(inst, name), path, F, "T") == ("", native(written), None)


INSERTION_CASES = [
    ("six lines", SIX, F, "T"),
    ("target on the last line", b"A\nB\nT\n", F, "T"),
    ("target on a last line without line end", b"A\nB\nT", F, "T"),
    ("one line follows the target", b"A\nT\nB\n", F, "T"),
    ("two lines follow the target", b"A\nT\nB\nC\n", F, "T"),
    ("exactly three lines follow the target", b"T\nB\nC\nD\n", F, "T"),
    ("empty target matches the first line", b"A\nB\n", F, ""),
    ("only the first of several matches", b"T1\nx\nT2\nT3\ny\nz\nw\n", F, "T"),
    ("anchor's trailing blank missing in the line", b"  <o>P</o>\nx\n", F, "<o>P</o> "),
    ("anchor's trailing blank present in the line", b"  <o>P</o> \nx\ny\nz\n", F, "<o>P</o> "),
    ("case-sensitive anchor", b"a\nt\n", F, "T"),
    ("empty file", b"", F, "T"),
    ("crlf file", b"A\r\nT\r\nB\r\nC\r\nD\r\nE\r\n", F, "T"),
    ("crlf file, anchor missing: untouched", b"A\r\nB\r\n", F, "T"),
    ("cr file", b"A\rT\rB\rC\rD\rE\r", F, "T"),
    ("mixed line ends", b"A\r\nT\rB\nC\r\nD", F, "T"),
    ("fragment without leading line feed", b"A\nT\nB\n", "F;\n", "T"),
    ("fragment without any line feed", b"A\nT\nB\nC\nD\n", "F", "T"),
    ("non-ascii text", "\u00e9\nT \u00fc\n\u00df\nx\ny\n".encode(), "\n\u20ac\n", "T"),
    ("target not a text", b"A\nT\n", F, 5),
    ("target not a text, empty file", b"", F, 5),
    ("fragment not a text", b"A\nT\nB\nC\nD\n", 7, "T"),
    ("missing file", None, F, "T"),
]


@pytest.mark.parametrize("name", INSERTIONS)
@pytest.mark.parametrize("content, code, target", [c[1:] for c in INSERTION_CASES],
                         ids=[c[0] for c in INSERTION_CASES])
def test_insertion_matches_the_model(inst, tmp_path, name, content, code, target):
    compare(inst, name, tmp_path / "f.txt", content, code, target)


def test_rewritten_file_has_the_platforms_line_ends_throughout(inst, tmp_path):
    path = tmp_path / "s.js"
    path.write_bytes(b"a\rT\r\nb\n")
    inst.add_code_after_line(str(path), F, "T")
    assert path.read_bytes() == native("a\nT\nF\nb\n")


@pytest.mark.parametrize("content, message", [
    (b"", "Target line 'T' not found in file. Code not added.\n"),
    (b"A\n", "Target line 'T' not found in file. Code not added.\n"),
])
def test_missing_anchor_prints_and_leaves_the_file(inst, tmp_path, content, message):
    path = tmp_path / "f.txt"
    path.write_bytes(content)
    before = os.stat(path)
    assert outcome(inst.add_code_after_two_lines, path, F, "T") == (message, content, None)
    assert os.stat(path).st_mtime_ns == before.st_mtime_ns


def test_a_second_call_inserts_again(inst, tmp_path):
    path = tmp_path / "f.txt"
    path.write_bytes(b"A\nT\nB\n")
    inst.add_code_after_line(str(path), F, "T")
    inst.add_code_after_line(str(path), F, "T")
    # The target line is found again and gets a second copy right after it.
    assert path.read_bytes() == native("A\nT\nF\nF\nB\n")


def test_missing_file_prints_the_systems_message_and_creates_nothing(inst, tmp_path):
    path = tmp_path / "index.html"
    out, content, error = outcome(inst.add_code_after_line, path, F, "T")
    assert out == f"An error occurred: [Errno {errno.ENOENT}] No such file or directory: '{path}'\n"
    assert (content, error, os.listdir(tmp_path)) == (None, None, [])


def undecodable(path):
    """Bytes the default text encoding cannot read, or a skip where it reads all."""
    path.write_bytes(b"ok\n\x81\xff\xfe\n")
    try:
        path.read_text()
    except UnicodeDecodeError:
        return path.read_bytes()
    pytest.skip("the default encoding decodes every byte")


@pytest.mark.parametrize("name", [*INSERTIONS, *REMOVALS])
@pytest.mark.parametrize("problem", ["folder", "undecodable bytes", "missing"])
def test_file_problems_are_reported_as_the_model_reports_them(inst, tmp_path, name, problem):
    path = tmp_path / "f.txt"
    if problem == "folder":
        path.mkdir()
        args = (F, "T") if name in INSERTIONS else (["T"],)
        expected = outcome(model(name), path, *args)
        assert outcome(getattr(inst, name), path, *args) == expected
        assert expected[0 if name in INSERTIONS else 2]  # reported one way or the other
        return
    content = undecodable(path) if problem == "undecodable bytes" else None
    args = (F, "o") if name in INSERTIONS else (["o"],)
    out, after, error = compare(inst, name, path, content, *args)
    assert after == content
    if name in INSERTIONS:
        assert out.startswith("An error occurred: ") and error is None
    else:
        assert out == "" and error is not None


def test_interruptions_are_not_caught(inst, tmp_path, monkeypatch):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(inst, "open", interrupted, raising=False)
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(KeyboardInterrupt):
        inst.add_code_after_line(str(tmp_path / "f.txt"), F, "T")
    assert out.getvalue() == ""


@pytest.mark.parametrize(
    "call, content, printed, after",
    [
        # open: the file is read and rewritten
        ("m.add_code_after_line(p, F, 'T')", "a\nT\nb\n", "", "a\nT\nF\nb\n"),
        # print: the missing anchor is reported
        ("m.add_code_after_line(p, F, 'X')", "a\n", "Target line 'X' not found in file. Code not added.\n", "a\n"),
        ("m.delete_blocks_from_js_file(p, ['f'])", "f {\n}\nz\n", "", "z\n"),
    ],
)
def test_built_ins_are_those_of_the_import_whatever_the_callers_are(inst, tmp_path, call, content, printed, after):
    # A caller running with its own (here: no) built-ins does not change which
    # open and print the installer's code uses.
    path = tmp_path / "f.txt"
    path.write_bytes(native(content))
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        eval(call, {"__builtins__": {}, "m": inst, "p": str(path), "F": F})
    assert out.getvalue() == printed
    assert path.read_bytes() == native(after)


# --- Block removal ----------------------------------------------------------

REMOVAL_CASES = [
    ("marker line without tags goes alone", "delete_blocks_from_html_file",
     ["a\n", "<p>M</p>\n", "b\n"], ["M"], ["a\n", "b\n"]),
    ("block runs to the closing div", "delete_blocks_from_html_file",
     ["a\n", '<div id="M">\n', "  <div>\n", "  </div>\n", "</div>\n", "b\n"], ["M"], ["a\n", "b\n"]),
    ("element opened and closed on the marker line", "delete_blocks_from_html_file",
     ['<div id="M"></div>\n', "b\n"], ["M"], ["b\n"]),
    ("inner marker restarts the count", "delete_blocks_from_html_file",
     ['<div id="M1">\n', '  <div id="M2">\n', "  </div>\n", "</div>\n", "z\n"], ["M1", "M2"], ["</div>\n", "z\n"]),
    ("over-closing ends the block, the next starts at 0", "delete_blocks_from_html_file",
     ["<div M>\n", "</div></div>\n", "keep\n", "<div M>\n", "</div>\n", "after\n"], ["M"], ["keep\n", "after\n"]),
    ("file ending inside a block", "delete_blocks_from_html_file",
     ["a\n", "<div M>\n", "b\n"], ["M"], ["a\n"]),
    ("<div counts where it begins a longer word", "delete_blocks_from_html_file",
     ["<div M>\n", "<divider>\n", "</div>\n", "</div>\n", "z\n"], ["M"], ["z\n"]),
    ("markers tried in order, any one starts a block", "delete_blocks_from_html_file",
     ["x\n", "<div B>\n", "</div>\n", "y\n"], ("A", "B"), ["x\n", "y\n"]),
    ("no markers: content kept", "delete_blocks_from_html_file",
     ["<div>\n", "</div>\n"], [], ["<div>\n", "</div>\n"]),
    ("function body up to its balancing brace", "delete_blocks_from_js_file",
     ["a();\n", "function f() {\n", "    if (x) {\n", "    }\n", "}\n", "b();\n"], ["function f"], ["a();\n", "b();\n"]),
    ("braces in strings count too", "delete_blocks_from_js_file",
     ["function f() {\n", "    s = '}';\n", "}\n", "tail\n"], ["function f"], ["}\n", "tail\n"]),
]


@pytest.mark.parametrize("name, lines, markers, kept", [c[1:] for c in REMOVAL_CASES],
                         ids=[c[0] for c in REMOVAL_CASES])
def test_block_removal(inst, tmp_path, name, lines, markers, kept):
    path = tmp_path / "f.txt"
    assert compare(inst, name, path, "".join(lines).encode(), markers) == ("", native("".join(kept)), None)


@pytest.mark.parametrize("name", REMOVALS)
def test_removal_without_a_hit_still_rewrites_with_platform_line_ends(inst, tmp_path, name):
    path = tmp_path / "f.txt"
    path.write_bytes(b"<div>\r\n{\r}\r\n")
    assert outcome(getattr(inst, name), path, []) == ("", native("<div>\n{\n}\n"), None)


# --- Arguments and documentation --------------------------------------------

def test_parameters_by_keyword_in_any_order(inst, tmp_path):
    path = tmp_path / "f.txt"
    path.write_bytes(b"A\nT\nB\n<div M>\n</div>\n")
    inst.add_code_after_two_lines(target_line="T", code_to_add=F, file_path=str(path))
    inst.delete_blocks_from_html_file(start_markers=["M"], file_path=str(path))
    assert path.read_bytes() == native("A\nT\nB\n" + F + "B\n")


ARGUMENT_ERRORS = [
    ("add_code_after_line", ("p", "c"), {}, "add_code_after_line() takes exactly 3 positional arguments (2 given)"),
    ("add_code_after_two_lines", ("p", "c", "t", "x"), {},
     "add_code_after_two_lines() takes exactly 3 positional arguments (4 given)"),
    ("add_code_after_three_lines", ("p",), {"target_line": "t"},
     "add_code_after_three_lines() takes exactly 3 positional arguments (1 given)"),
    ("add_code_after_line", ("p", "c", "t"), {"anchor": "t"},
     "add_code_after_line() got an unexpected keyword argument 'anchor'"),
    ("add_code_after_line", ("p", "c", "t"), {"file_path": "p"},
     "add_code_after_line() got multiple values for argument 'file_path'"),
    ("delete_blocks_from_html_file", ("p",), {},
     "delete_blocks_from_html_file() takes exactly 2 positional arguments (1 given)"),
    ("delete_blocks_from_js_file", (), {"file_path": "p", "markers": []},
     "delete_blocks_from_js_file() got an unexpected keyword argument 'markers'"),
]


@pytest.mark.parametrize("name, args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_misuse_raises_before_anything_is_read(inst, name, args, kwargs, message):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(TypeError) as exc:
        getattr(inst, name)(*args, **kwargs)
    assert (str(exc.value), out.getvalue()) == (message, "")


def test_only_the_removal_operations_are_documented(inst):
    for name in INSERTIONS:
        fn = getattr(inst, name)
        assert fn.__doc__ is None
        assert list(inspect.signature(fn).parameters) == ["file_path", "code_to_add", "target_line"]
    for name, kind in [("delete_blocks_from_html_file", "page"), ("delete_blocks_from_js_file", "script")]:
        fn = getattr(inst, name)
        assert list(inspect.signature(fn).parameters) == ["file_path", "start_markers"]
        assert fn.__doc__.startswith("Remove marked blocks")
        assert kind in fn.__doc__ and "file_path" in fn.__doc__ and "start_markers" in fn.__doc__


# --- Safe rewrite -------------------------------------------------------------

class DiskFullOnNewFiles:
    """open() whose newly created files fail after the first line, as on a full disk."""

    def __init__(self, modes):
        self.modes = modes

    def __call__(self, file, mode="r", *args, **kwargs):
        f = open(file, mode, *args, **kwargs)
        return _FailingWrites(f) if mode in self.modes else f


class _FailingWrites:
    def __init__(self, f):
        self.f = f

    def writelines(self, lines):
        self.f.write(list(lines)[0])
        self.f.flush()
        raise OSError(errno.ENOSPC, "No space left on device")

    def __getattr__(self, name):
        return getattr(self.f, name)


def no_new_files(file, mode="r", *args, **kwargs):
    """open() in a folder that takes no new file."""
    if "x" in mode or ("w" in mode and not os.path.exists(file)):
        raise PermissionError(errno.EACCES, "Permission denied", file)
    return open(file, mode, *args, **kwargs)


ORIGINAL = b"A\nT\nB\n<div M>\n</div>\nC\nD\n"
SAFE_CALLS = [
    ("add_code_after_line", (F, "T")),
    ("delete_blocks_from_html_file", (["M"],)),
]


@pytest.mark.parametrize("name, args", SAFE_CALLS)
def test_failed_write_keeps_the_old_content_and_leaves_no_temporary(inst, tmp_path, monkeypatch, name, args):
    path = tmp_path / "index.html"
    path.write_bytes(ORIGINAL)
    monkeypatch.setattr(inst, "open", DiskFullOnNewFiles({"x", "w"}), raising=False)
    out, content, error = outcome(getattr(inst, name), path, *args)
    full = f"[Errno {errno.ENOSPC}] No space left on device"
    if name in INSERTIONS:
        assert (out, error) == (f"An error occurred: {full}\n", None)
    else:
        assert (out, error) == ("", (OSError, full))
    assert content == ORIGINAL
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.parametrize("name, args", SAFE_CALLS)
def test_new_content_is_on_the_disk_before_it_replaces_the_file(inst, tmp_path, monkeypatch, name, args):
    # Otherwise a power cut just after the replacement can leave the file empty.
    path = tmp_path / "index.html"
    path.write_bytes(ORIGINAL)
    events = []

    class RecordingOs:
        def __getattr__(self, attr):
            return getattr(os, attr)

        def fsync(self, fd):
            st = os.fstat(fd)
            events.append(("fsync", st.st_ino, st.st_size))
            os.fsync(fd)

        def replace(self, src, dst):
            events.append(("replace", os.stat(src).st_ino, os.stat(src).st_size))
            os.replace(src, dst)

    monkeypatch.setattr(inst, "os", RecordingOs())
    outcome(getattr(inst, name), path, *args)
    assert [e[0] for e in events] == ["fsync", "replace"]
    assert events[0][1:] == events[1][1:] == (os.stat(path).st_ino, os.stat(path).st_size)


@pytest.mark.parametrize("beside", [True, False], ids=["replaced", "in place"])
def test_unencodable_fragment_keeps_the_old_content(inst, tmp_path, monkeypatch, beside):
    path = tmp_path / "index.html"
    path.write_bytes(ORIGINAL)
    code = "\n\udc80\n"  # a lone surrogate: no text encoding writes it
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    (scratch / "index.html").write_bytes(ORIGINAL)
    expected_out = outcome(model("add_code_after_line"), scratch / "index.html", code, "T")[0]
    (scratch / "index.html").unlink()
    scratch.rmdir()
    if not beside:
        monkeypatch.setattr(inst, "open", no_new_files, raising=False)
    out, content, _ = outcome(inst.add_code_after_line, path, code, "T")
    assert out == expected_out and out.startswith("An error occurred: ")
    assert content == ORIGINAL
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.parametrize("name, args", SAFE_CALLS)
def test_without_room_for_a_new_file_the_file_is_rewritten_in_place(inst, tmp_path, monkeypatch, name, args):
    path = tmp_path / "index.html"
    put(path, ORIGINAL)
    expected = outcome(model(name), path, *args)
    put(path, ORIGINAL)
    inode = os.stat(path).st_ino
    monkeypatch.setattr(inst, "open", no_new_files, raising=False)
    assert outcome(getattr(inst, name), path, *args) == expected
    assert os.stat(path).st_ino == inode
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.skipif(os.name == "nt", reason="POSIX permission bits")
def test_permissions_are_kept_and_hold_before_any_content_is_written(inst, tmp_path, monkeypatch):
    path = tmp_path / "scripts.js"
    path.write_bytes(ORIGINAL)
    path.chmod(0o600)
    modes_while_writing = []

    class Recording:
        def __init__(self, f):
            self.f = f

        def writelines(self, lines):
            modes_while_writing.append(stat.S_IMODE(os.fstat(self.f.fileno()).st_mode))
            self.f.writelines(lines)

        def __getattr__(self, name):
            return getattr(self.f, name)

    def recording_open(file, mode="r", *args, **kwargs):
        f = open(file, mode, *args, **kwargs)
        return Recording(f) if "x" in mode else f

    monkeypatch.setattr(inst, "open", recording_open, raising=False)
    inst.add_code_after_three_lines(str(path), F, "T")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert modes_while_writing == [0o600]
    assert F.encode() in path.read_bytes()


@pytest.mark.skipif(os.name == "nt" or os.geteuid() != 0, reason="only root can give a file to another owner")
@pytest.mark.parametrize("chown_allowed", [True, False], ids=["owner given back", "in place"])
def test_a_file_of_another_owner_keeps_its_owner(inst, tmp_path, monkeypatch, chown_allowed):
    path = tmp_path / "index.html"
    path.write_bytes(b"A\nT\nB\n")
    path.chmod(0o664)
    os.chown(path, 12345, 23456)
    inode = os.stat(path).st_ino

    class NoChown:
        def __getattr__(self, attr):
            return getattr(os, attr)

        def chown(self, *args):
            raise PermissionError(errno.EPERM, "Operation not permitted")

    if not chown_allowed:
        monkeypatch.setattr(inst, "os", NoChown())
    assert outcome(inst.add_code_after_line, path, F, "T") == ("", native("A\nT" + F + "B\n"), None)
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (12345, 23456, 0o664)
    assert (st.st_ino == inode) == (not chown_allowed)
    assert os.listdir(tmp_path) == ["index.html"]


not_root = pytest.mark.skipif(os.name == "nt" or os.geteuid() == 0, reason="needs POSIX permissions that bind")


@not_root
def test_read_only_folder_falls_back_to_rewriting_in_place(inst, tmp_path):
    path = tmp_path / "index.html"
    path.write_bytes(b"A\nT\nB\n")
    tmp_path.chmod(0o555)
    try:
        inst.add_code_after_line(str(path), F, "T")
    finally:
        tmp_path.chmod(0o755)
    assert path.read_bytes() == native("A\nT" + F + "B\n")


@not_root
def test_read_only_file_is_reported_as_opening_it_for_writing_would(inst, tmp_path):
    path = tmp_path / "index.html"
    path.write_bytes(b"A\nT\n")
    path.chmod(0o444)
    out, content, _ = outcome(inst.add_code_after_line, path, F, "T")
    assert out == f"An error occurred: [Errno {errno.EACCES}] Permission denied: '{path}'\n"
    assert content == b"A\nT\n"


def test_a_linked_file_stays_linked(inst, tmp_path):
    real = tmp_path / "real.html"
    real.write_bytes(b"A\nT\nB\n")
    link = tmp_path / "index.html"
    try:
        link.symlink_to(real)
    except (OSError, NotImplementedError):
        pytest.skip("no symbolic links here")
    inst.add_code_after_line(str(link), F, "T")
    assert link.is_symlink() and real.read_bytes() == native("A\nT" + F + "B\n")
    assert sorted(os.listdir(tmp_path)) == ["index.html", "real.html"]


def test_hard_links_all_see_the_new_content(inst, tmp_path):
    first = tmp_path / "index.html"
    first.write_bytes(b"A\nT\nB\n")
    second = tmp_path / "copy.html"
    try:
        os.link(first, second)
    except OSError:
        pytest.skip("no hard links here")
    inst.add_code_after_line(str(first), F, "T")
    assert first.read_bytes() == second.read_bytes() == native("A\nT" + F + "B\n")


# --- Property: any file, any anchor -------------------------------------------

line_text = st.sampled_from(["A", "T", "xTx", "<div M>", "</div>", "{", "}", "M {", "", " T "])
line_end = st.sampled_from(["\n", "\r\n", "\r"])
files = st.lists(st.tuples(line_text, line_end), max_size=8).map(lambda ls: "".join(t + e for t, e in ls))


@settings(max_examples=150, deadline=None)
@given(content=files, last=line_text, target=st.sampled_from(["T", "", "M", " T ", "Q"]),
       name=st.sampled_from([*INSERTIONS, *REMOVALS]))
def test_any_file_is_edited_as_the_model_edits_it(inst, content, last, target, name):
    args = (F, target) if name in INSERTIONS else ([target] if target else [],)
    with tempfile.TemporaryDirectory() as folder:
        compare(inst, name, Path(folder) / "f.txt", (content + last).encode(), *args)


@pytest.mark.parametrize("code", [None, 5, b"\nF\n"], ids=["None", "int", "bytes"])
@pytest.mark.parametrize("linked", [False, True], ids=["replaced", "hard-linked, in place"])
def test_a_fragment_that_is_no_text_is_reported_in_the_interpreters_words(inst, tmp_path, code, linked):
    """A hard-linked file is rewritten in place by the module's own loop: its
    message must still be the interpreter's writelines() message."""
    scratch = tmp_path / "scratch.html"
    scratch.write_bytes(SIX)
    expected = outcome(model("add_code_after_line"), scratch, code, "T")[0]
    assert expected.startswith("An error occurred: write() argument must be str, not ")
    path = tmp_path / "index.html"
    path.write_bytes(SIX)
    if linked:
        try:
            os.link(path, tmp_path / "copy.html")
        except OSError:
            pytest.skip("no hard links here")
    assert outcome(inst.add_code_after_line, path, code, "T") == (expected, SIX, None)
