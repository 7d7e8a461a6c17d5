"""The simulated host's form server, spoken to over HTTP without a browser."""
import argparse
import http.client
import io
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

from simhost.base import atomicfile
from simhost import formserver
from simhost.formserver import command as serve  # where `orvanta serve` runs
from simhost.formserver import formfile, handler
from serving import serving

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = b"<!DOCTYPE html><title>host</title><form action=\"/submit\" method=\"post\"></form>\n"


@pytest.fixture
def host_dir(tmp_path):
    folder = tmp_path / "host"
    folder.mkdir()
    (folder / "index.html").write_bytes(PAGE)
    (folder / "style.css").write_text("body { margin: 0; }\n")
    (folder / "scripts.js").write_text("var x = 1;\n")
    (tmp_path / "secret.txt").write_text("outside the host folder\n")
    return folder


@pytest.fixture
def appdata(tmp_path):
    folder = tmp_path / "appdata"
    folder.mkdir()
    return folder


@pytest.fixture
def server(host_dir, appdata):
    with serving(formserver.make_server(str(host_dir), appdata=str(appdata), port=0, quiet=True)) as srv:
        yield srv


def form_file(appdata):
    return appdata / "Dallvik_Roulette" / "form_data.txt"


def request(srv, method, path, body=None, headers=None):
    port = srv.server_address[1]
    all_headers = {"Host": f"127.0.0.1:{port}"}
    all_headers.update(headers or {})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.request(method, path, body=body, headers=all_headers)
        response = conn.getresponse()
        return response.status, response.headers, response.read()
    finally:
        conn.close()


def raw_request(srv, data):
    """Send bytes as they stand (no header added), stop sending, return the status code."""
    with socket.create_connection(srv.server_address[:2], timeout=5) as sock:
        sock.sendall(data)
        sock.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
    return int(reply.split(b" ", 2)[1])


def submit(srv, fields, **headers):
    body = urllib.parse.urlencode(fields, doseq=True)
    return request(srv, "POST", "/submit", body,
                   {"Content-Type": "application/x-www-form-urlencoded", **headers})


class TestSubmission:
    def test_form_fields_become_the_document_the_strategy_reads(self, server, appdata, orv):
        fields = {"option_menu_strategy": "Orvanta", "orvanta_sector": "1,3,6",
                  "orvanta_progression": "2,4,6", "brondel_center": ""}
        status, headers, body = submit(server, fields)
        assert status == 200
        assert headers["Content-Type"].startswith("text/html")
        assert b"Settings saved" in body
        with open(form_file(appdata)) as stream:  # default text encoding, as the strategy opens it
            assert json.load(stream) == fields
        data = orv.read_data_from_file(str(form_file(appdata)))
        assert data == fields
        assert orv.process_orvanta_data(data) == ([1, 3, 6], [2.0, 4.0, 6.0], 0)

    def test_repeated_field_is_kept_as_a_list_and_text_survives_any_encoding(self, server, appdata):
        body = "orvanta_sectors=5&orvanta_sectors=2&note=caf%C3%A9+%E2%82%AC&empty="
        status, _, _ = request(server, "POST", "/submit", body,
                               {"Content-Type": "application/x-www-form-urlencoded; charset=UTF-8"})
        assert status == 200
        raw = form_file(appdata).read_bytes()
        assert raw.isascii()
        assert json.loads(raw) == {"orvanta_sectors": ["5", "2"], "note": "café €", "empty": ""}

    def test_a_new_submission_replaces_the_last_one(self, server, appdata):
        submit(server, {"orvanta_sector": "1", "wait": "3"})
        submit(server, {"orvanta_sector": "2"})
        assert json.loads(form_file(appdata).read_text()) == {"orvanta_sector": "2"}

    def test_submission_of_exactly_the_limit_is_accepted(self, server, appdata):
        prefix = "pad="
        body = prefix + "x" * (formserver.MAX_SUBMISSION - len(prefix))
        status, _, _ = request(server, "POST", "/submit", body,
                               {"Content-Type": "application/x-www-form-urlencoded"})
        assert status == 200
        assert len(json.loads(form_file(appdata).read_text())["pad"]) == formserver.MAX_SUBMISSION - 4

    def test_readers_never_see_half_a_document(self, server, appdata):
        # A live session polls the file while the host writes it.
        path = form_file(appdata)
        submit(server, {"seed": "0"})
        done = threading.Event()
        bad = []

        def reader():
            while not done.is_set():
                with open(path) as stream:
                    text = stream.read()
                try:
                    json.loads(text)
                except ValueError:
                    bad.append(text)

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            for i in range(40):
                submit(server, {"orvanta_sector": "1,3,6", "pad": "y" * (i * 500)})
        finally:
            done.set()
            thread.join()
        assert bad == []


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class TestRefusals:
    @pytest.mark.parametrize("method, path, headers, body, status", [
        ("GET", "/submit", {}, None, 405),
        ("PUT", "/submit", FORM, "a=1", 405),
        ("DELETE", "/index.html", {}, None, 405),
        ("POST", "/other", FORM, "a=1", 404),
        ("POST", "/index.html", FORM, "a=1", 404),
        ("POST", "/submit/", FORM, "a=1", 404),
        ("POST", "/submit", {"Content-Type": "text/plain"}, "a=1", 415),
        ("POST", "/submit", {"Content-Type": "multipart/form-data; boundary=x"}, "a=1", 415),
        ("POST", "/submit", {"Content-Type": "application/json"}, '{"a": "1"}', 415),
        ("POST", "/submit", FORM, b"a=%FF", 400),
        ("POST", "/submit", FORM, "no-equals-sign", 400),
        ("POST", "/submit", {**FORM, "Host": "evil.example"}, "a=1", 403),
        ("POST", "/submit", {**FORM, "Host": "attacker.example:8765"}, "a=1", 403),
        ("GET", "/", {"Host": "evil.example"}, None, 403),
        ("GET", "/", {"Host": "192.168.1.10:8765"}, None, 403),
        ("GET", "/", {"Host": "localhost.evil.example"}, None, 403),
        # A name that merely ends in "localhost" is somebody else's.
        ("GET", "/", {"Host": "evillocalhost"}, None, 403),
        ("POST", "/submit", {**FORM, "Host": "evillocalhost:8765"}, "a=1", 403),
        ("GET", "/", {"Host": "0.0.0.0:8765"}, None, 403),
    ])
    def test_request_that_is_not_the_forms_is_refused_and_writes_nothing(
            self, server, appdata, method, path, headers, body, status):
        got, reply_headers, _ = request(server, method, path, body, headers)
        assert got == status
        if status == 405:
            assert reply_headers["Allow"] == ("POST" if path == "/submit" else "GET, HEAD")
        assert not form_file(appdata).exists()

    @pytest.mark.parametrize("head, status", [
        # No length: the server must not wait for a body of unknown size.
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\n\r\n", 411),
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\n\r\n3\r\na=1\r\n0\r\n\r\n", 411),
        # Too large is refused from the declared length, before any of the body arrives.
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: 65537\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\n\r\n", 413),
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: 999999999999\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\n\r\n", 413),
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\n\r\n3\r\na=1\r\n0\r\n\r\n", 411),
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\n\r\n", 400),
        ("POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: \u00b2\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n".encode("latin-1"), 400),
        # The body ends early (the client stops sending): refused, not waited for.
        (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\na=1", 400),
        (b"GET / HTTP/1.0\r\n\r\n", 400),
    ])
    def test_malformed_or_oversized_submission_is_refused(self, server, appdata, head, status):
        assert raw_request(server, head) == status
        assert not form_file(appdata).exists()

    @pytest.mark.parametrize("extra", [
        b"Host: evil.example\r\n",                     # the second Host differs
        b"Host: localhost\r\n",                        # an identical repeat is refused too
        b"Content-Length: 1\r\n",
        b"Content-Length: 3\r\n",
        b"Origin: http://evil.example\r\n",
        b"Referer: http://evil.example/\r\n",
    ])
    def test_a_repeated_single_header_is_refused(self, server, appdata, extra):
        port = server.server_address[1]
        head = (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n"
                + f"Origin: http://localhost:{port}\r\nReferer: http://localhost:{port}/\r\n".encode()
                + b"Content-Type: application/x-www-form-urlencoded\r\n")
        assert raw_request(server, head + b"\r\na=1") == 200
        form_file(appdata).unlink()
        assert raw_request(server, head + extra + b"\r\na=1") == 400
        assert not form_file(appdata).exists()

    @pytest.mark.parametrize("body", [b"a=1&", b"&", b"a=1&&b=2", b"a=%ff"])
    def test_an_unreadable_body_read_whole_is_refused_without_waiting_for_more(self, server, appdata, monkeypatch,
                                                                             body):
        # The whole body is in: nothing is left to drain, so the refusal and
        # the close come at once, however long a drain would wait.
        monkeypatch.setattr(handler, "_DRAIN_SECONDS", 60)
        head = (b"POST /submit HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n"
                b"Content-Type: application/x-www-form-urlencoded\r\n\r\n" % len(body))
        with socket.create_connection(server.server_address[:2], timeout=15) as sock:
            sock.sendall(head + body)      # and keeps the connection open, as a browser does
            reply = b""
            while chunk := sock.recv(65536):
                reply += chunk
        assert reply.startswith(b"HTTP/1.0 400 ") and b"not a readable form" in reply
        assert not form_file(appdata).exists()

    def test_oversized_body_sent_anyway_still_gets_the_refusal(self, server):
        body = b"a=" + b"x" * (200 * 1024)
        status, _, _ = request(server, "POST", "/submit", body, FORM)
        assert status == 413


class TestCrossSite:
    """A page of another site may make the user's browser post the form here."""

    @pytest.mark.parametrize("headers, accepted", [
        ({}, True),                                                    # a program, not a page
        ({"Origin": "http://127.0.0.1:{port}"}, True),
        ({"Origin": "http://localhost:{port}"}, True),
        ({"Origin": "http://LocalHost.:{port}"}, True),
        ({"Origin": "http://[::1]:{port}"}, True),
        ({"Referer": "http://127.0.0.1:{port}/"}, True),
        ({"Referer": "http://localhost:{port}/index.html?x=1#top"}, True),
        ({"Origin": "http://127.0.0.1:{port}", "Referer": "http://evil.example/"}, True),
        ({"Origin": "http://evil.example"}, False),
        ({"Origin": "http://evil.example:{port}"}, False),
        ({"Origin": "http://localhost.evil.example:{port}"}, False),
        ({"Origin": "http://evillocalhost:{port}"}, False),
        ({"Origin": "http://127.0.0.1:{other}"}, False),              # another local server's page
        ({"Origin": "http://127.0.0.1"}, False),                       # port 80
        ({"Origin": "https://127.0.0.1:{port}"}, False),
        ({"Origin": "null"}, False),                                   # sandboxed or opaque page
        ({"Origin": ""}, False),
        ({"Origin": "http://127.0.0.1:{port}/submit"}, False),        # not an origin
        ({"Origin": "http://127.0.0.1:x"}, False),
        ({"Origin": "http://evil.example", "Referer": "http://127.0.0.1:{port}/"}, False),
        ({"Referer": "http://evil.example/page"}, False),
        ({"Referer": "http://127.0.0.1:{other}/"}, False),
        ({"Referer": "file:///home/user/page.html"}, False),
        ({"Referer": "about:blank"}, False),
    ])
    def test_only_this_servers_own_page_or_no_page_may_submit(self, server, appdata, headers, accepted):
        port = server.server_address[1]
        other = port + 1 if port < 65535 else port - 1
        headers = {k: v.format(port=port, other=other) for k, v in headers.items()}
        status, _, body = submit(server, {"orvanta_sector": "6"}, **headers)
        if accepted:
            assert status == 200
            assert json.loads(form_file(appdata).read_text()) == {"orvanta_sector": "6"}
        else:
            assert status == 403
            assert b"own page only" in body
            assert not form_file(appdata).exists()


class TestFiles:
    @pytest.mark.parametrize("path, name, content_type", [
        ("/", "index.html", "text/html"),
        ("/index.html", "index.html", "text/html"),
        ("/style.css?v=2", "style.css", "text/css"),
        ("/scripts.js", "scripts.js", "javascript"),
    ])
    def test_host_folder_is_served(self, server, host_dir, path, name, content_type):
        status, headers, body = request(server, "GET", path)
        assert status == 200
        assert content_type in headers["Content-Type"]
        assert body == (host_dir / name).read_bytes()

    def test_missing_icon_is_no_content_and_a_present_one_is_served(self, server, host_dir):
        status, _, body = request(server, "GET", "/favicon.ico")
        assert (status, body) == (204, b"")
        (host_dir / "favicon.ico").write_bytes(b"icon")
        status, _, body = request(server, "GET", "/favicon.ico")
        assert (status, body) == (200, b"icon")

    @pytest.mark.parametrize("host", ["localhost", "LOCALHOST:1", "127.0.0.1", "127.1.2.3:80",
                                      "[::1]:8765", "app.localhost", "localhost."])
    def test_loopback_host_names_are_answered(self, server, host):
        assert request(server, "GET", "/", headers={"Host": host})[0] == 200

    @pytest.mark.parametrize("path", [
        "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/%2E%2E%2Fsecret.txt",
        "/sub/../../secret.txt", "/..\\secret.txt", "/%5c..%5csecret.txt", "//../secret.txt",
        "/index.html%00.css", "/link", "/nothing.html", "/sub", "/%ff",
    ])
    def test_nothing_outside_the_host_folder_is_served(self, server, host_dir, path):
        (host_dir / "sub").mkdir()
        (host_dir / "link").symlink_to(host_dir.parent / "secret.txt")
        status, _, body = request(server, "GET", path)
        assert status == 404
        assert b"outside" not in body


class TestClientGoingAway:
    def test_a_reset_connection_is_one_quiet_line(self, host_dir, appdata, capfd):
        (host_dir / "big.bin").write_bytes(b"\0" * (16 * 1024 * 1024))
        srv = formserver.make_server(str(host_dir), appdata=str(appdata), port=0)
        with serving(srv):
            sock = socket.create_connection(srv.server_address[:2], timeout=5)
            sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
            sock.recv(1024)       # the answer has begun
            # Close with a reset (linger 0) instead of an orderly close.
            linger = struct.pack("HH" if os.name == "nt" else "ii", 1, 0)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            sock.close()
            err = ""
            deadline = time.monotonic() + 10
            while "closed the connection" not in err and "Traceback" not in err and time.monotonic() < deadline:
                time.sleep(0.05)
                err += capfd.readouterr().err
            assert request(srv, "GET", "/")[0] == 200     # still serving
        assert "Traceback" not in err and "Exception occurred" not in err
        assert "127.0.0.1: the client closed the connection\n" in err


class _StopAtOnce:
    """A server that stops as soon as it is started."""

    def __init__(self, server):
        self.server = server

    def __getattr__(self, name):
        return getattr(self.server, name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.server_close()

    def serve_forever(self):
        pass


class TestWholeFileWrite:
    OLD = {"orvanta_sector": "4", "orvanta_progression": "1,2"}

    @pytest.fixture
    def old_document(self, appdata):
        path = form_file(appdata)
        formserver.write_form_data(str(path), self.OLD)
        return path

    @pytest.fixture
    def disk_fills_midway(self, monkeypatch):
        real_fdopen = os.fdopen

        class HalfWriter:
            def __init__(self, stream):
                self.stream = stream

            def write(self, text):
                self.stream.write(text[: len(text) // 2])
                self.stream.flush()
                raise OSError(28, "No space left on device")

            def __enter__(self):
                return self

            def __exit__(self, *exc):
                self.stream.close()

            def __getattr__(self, name):
                return getattr(self.stream, name)

        monkeypatch.setattr(atomicfile.os, "fdopen", lambda *a, **k: HalfWriter(real_fdopen(*a, **k)))

    def test_failed_write_leaves_the_old_document_and_no_litter(self, old_document, disk_fills_midway):
        with pytest.raises(OSError):
            formserver.write_form_data(str(old_document), {"orvanta_sector": "1,3,6"})
        assert json.loads(old_document.read_text()) == self.OLD
        assert [name for name in os.listdir(old_document.parent) if not name.endswith(".lock")] == ["form_data.txt"]

    def test_the_document_is_on_disk_before_it_takes_the_old_ones_place(self, old_document, monkeypatch):
        # A power cut after "Settings saved" must find the new form or the old, never an empty one.
        events = []
        real_fsync, real_replace = os.fsync, os.replace
        monkeypatch.setattr(os, "fsync", lambda fd: (events.append(("sync", os.fstat(fd).st_ino)),
                                                     real_fsync(fd))[1])
        monkeypatch.setattr(os, "replace", lambda src, dst: (events.append(("rename", os.stat(src).st_ino, dst)),
                                                             real_replace(src, dst))[1])
        formserver.write_form_data(str(old_document), {"orvanta_sector": "2"})
        renames = [e for e in events if e[0] == "rename"]
        assert len(renames) == 1 and os.path.samefile(renames[0][2], old_document)
        synced_first = events[:events.index(renames[0])]
        assert ("sync", renames[0][1]) in synced_first
        assert json.loads(old_document.read_text()) == {"orvanta_sector": "2"}

    def test_serve_removes_writes_killed_a_day_ago_and_keeps_recent_ones(self, host_dir, appdata, monkeypatch):
        folder = form_file(appdata).parent
        folder.mkdir(parents=True)
        old, recent, other = (folder / name for name in (".form_data.abc.tmp", ".form_data.def.tmp", "notes.tmp"))
        for path in (old, recent, other):
            path.write_text("{")
        day_ago = time.time() - 25 * 3600
        os.utime(old, (day_ago, day_ago))
        os.utime(other, (day_ago, day_ago))
        monkeypatch.setattr(serve, "make_server", lambda *a, **k: _StopAtOnce(formserver.make_server(*a, **k)))
        args = argparse.Namespace(host_dir=str(host_dir), appdata=str(appdata), bind="127.0.0.1", port=0,
                                  allow_remote=False, allow_host=[])
        assert serve.run(args, argparse.ArgumentParser(), io.StringIO()) == 0
        assert sorted(p.name for p in folder.iterdir()) == [".form_data.def.tmp", "notes.tmp"]

    def test_failed_write_is_reported_to_the_browser(self, server, old_document, disk_fills_midway):
        status, _, body = submit(server, {"orvanta_sector": "1,3,6"})
        assert status == 500
        assert b"could not be saved" in body
        assert json.loads(old_document.read_text()) == self.OLD

    @pytest.mark.skipif(os.name != "posix", reason="POSIX permissions")
    def test_replacement_keeps_the_files_permissions(self, old_document):
        os.chmod(old_document, 0o640)
        formserver.write_form_data(str(old_document), {"a": "1"})
        assert old_document.stat().st_mode & 0o777 == 0o640

    def test_folder_is_created_when_missing(self, tmp_path):
        path = tmp_path / "fresh" / "Dallvik_Roulette" / "form_data.txt"
        formserver.write_form_data(str(path), {"a": "1"})
        assert json.loads(path.read_text()) == {"a": "1"}


class TestSetUp:
    @pytest.mark.parametrize("bind", ["0.0.0.0", "::", "192.0.2.7", "example.com"])
    def test_other_addresses_are_refused_unless_allowed(self, host_dir, appdata, bind):
        with pytest.raises(formserver.FormServerError, match="not a loopback address"):
            formserver.make_server(str(host_dir), appdata=str(appdata), bind=bind, port=0)

    def test_allowed_remote_address_answers_its_own_name(self, host_dir, appdata):
        srv = formserver.make_server(str(host_dir), appdata=str(appdata), bind="0.0.0.0", port=0,
                                     allow_remote=True, allowed_hosts=["roulette.lan"], quiet=True)
        with serving(srv):
            assert request(srv, "GET", "/", headers={"Host": "roulette.lan:1"})[0] == 200
            assert request(srv, "GET", "/", headers={"Host": "evil.example"})[0] == 403
            # Browsers send 0.0.0.0 to this machine: never a name to trust.
            assert request(srv, "GET", "/", headers={"Host": "0.0.0.0:1"})[0] == 403
            port = srv.server_address[1]
            # Its own page is served under the allowed name, and posts from there.
            page = {"Host": "roulette.lan", "Origin": f"http://roulette.lan:{port}"}
            assert submit(srv, {"a": "1"}, **page)[0] == 200
            assert submit(srv, {"a": "1"}, **{**page, "Origin": "http://evil.example"})[0] == 403

    def test_appdata_comes_from_the_environment(self, host_dir, appdata, monkeypatch):
        monkeypatch.setenv("APPDATA", str(appdata))
        with formserver.make_server(str(host_dir), port=0) as srv:
            assert srv.form_data_path == str(form_file(appdata))
        monkeypatch.delenv("APPDATA")
        with pytest.raises(formserver.FormServerError, match="APPDATA"):
            formserver.make_server(str(host_dir), port=0)

    def test_missing_host_folder_is_an_error(self, tmp_path):
        with pytest.raises(formserver.FormServerError, match="host folder"):
            formserver.make_server(str(tmp_path / "none"), appdata=str(tmp_path), port=0)

    @pytest.mark.parametrize("entry", [["-m", "simhost", "serve"], ["-m", "simhost.formserver"]],
                             ids=["orvanta serve", "standalone"])
    def test_command_prints_its_address_and_serves(self, host_dir, appdata, entry):
        proc = subprocess.Popen(
            [sys.executable, *entry, str(host_dir), "--port", "0", "--appdata", str(appdata)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=REPO)
        try:
            first = proc.stdout.readline()
            assert first.startswith(f"Serving {host_dir} at http://127.0.0.1:")
            parts = urllib.parse.urlsplit(first.split(" at ", 1)[1].strip())
            assert proc.stdout.readline().startswith(f"Submissions are saved to {form_file(appdata)}.")
            conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=5)
            conn.request("GET", "/")
            assert conn.getresponse().read() == PAGE
            conn.close()
        finally:
            proc.terminate()
            proc.wait(timeout=5)

    @pytest.mark.parametrize("entry", [["-m", "simhost", "serve"], ["-m", "simhost.formserver"]],
                             ids=["orvanta serve", "standalone"])
    @pytest.mark.parametrize("args, message", [
        (["{tmp}/none"], "host folder not found"),
        (["{host}", "--bind", "0.0.0.0"], "not a loopback address"),
    ])
    def test_command_refuses_a_set_up_that_cannot_work(self, tmp_path, host_dir, entry, args, message):
        args = [a.format(tmp=tmp_path, host=host_dir) for a in args]
        done = subprocess.run([sys.executable, *entry, *args, "--port", "0"], capture_output=True, text=True,
                              env={**os.environ, "APPDATA": str(tmp_path)}, cwd=REPO, timeout=30)
        assert done.returncode == 2
        assert message in done.stderr and "usage:" in done.stderr
