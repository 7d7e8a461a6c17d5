"""Session records in SQLite, the report e-mail, outbox and SMTP delivery."""
import base64
import email
import email.policy
import os
import socket
import socketserver
import sqlite3
import threading

import pytest

from simhost.mail import PASSWORD_ENV, Mailer, ReportRequest, SmtpSettings
from simhost.storage import RECORD_FIELDS, Record, Store

RECORD = ["05/03/2025", "Simulated", "Orvanta", 0.1, 100.0, 20.0, 121.3, "Won", "0:42:07"]
REPORT = ReportRequest("Simulated", "classic", "me@example.com", "Won", "EUR", 0.1, 100.0, 121.3, 20.0,
                       "0:42:07", "Orvanta", from_addr="support@example.com")


def test_sessions_are_stored_with_their_series_and_read_back_by_field(tmp_path):
    store = Store(tmp_path / "d" / "orvanta.db")
    for k in range(2):
        sid = store.save_session(Record.from_host(RECORD), [0, 1, 2], [100.0, 98.7, 101.0 + k],
                                 context={"table_name": "speed", "seed": 9})
        assert sid == k + 1
    rows = store.sessions()
    assert [r["id"] for r in rows] == [1, 2]
    row = rows[1]
    assert [row[k] for k in RECORD_FIELDS] == RECORD
    assert (row["table_name"], row["seed"], row["points"]) == ("speed", 9, 3)
    assert store.series(2) == ([0, 1, 2], [100.0, 98.7, 102.0])
    con = sqlite3.connect(store.path)
    assert con.execute("SELECT COUNT(*) FROM balance_points").fetchone() == (6,)
    con.close()


@pytest.mark.parametrize("spins, balances", [
    ([0, 1, 2, 3], [100.0, 99.0]),
    ([0, 1], [100.0, 99.0, 98.0, 97.0]),
])
def test_series_of_unequal_length_are_stored_whole(tmp_path, spins, balances):
    store = Store(tmp_path / "orvanta.db")
    sid = store.save_session(Record.from_host(RECORD), spins, balances)
    n = max(len(spins), len(balances))
    pad = lambda values: values + [None] * (n - len(values))  # noqa: E731
    assert store.series(sid) == (pad(spins), pad(balances))
    assert store.sessions()[0]["points"] == n


def test_a_record_of_the_wrong_length_is_refused():
    with pytest.raises(ValueError, match="9 values, not 8"):
        Record.from_host(RECORD[:8])


def test_csv_export_has_one_line_per_session(tmp_path):
    import csv, io
    store = Store(tmp_path / "orvanta.db")
    store.save_session(Record.from_host(RECORD), [0], [100.0])
    buf = io.StringIO()
    assert store.export_csv(buf) == 1
    rows = list(csv.DictReader(io.StringIO(buf.getvalue())))
    assert rows[0]["outcome"] == "Won" and rows[0]["balance"] == "121.3" and rows[0]["points"] == "1"


def read_eml(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def test_report_goes_to_the_outbox_as_a_real_message(tmp_path):
    mailer = Mailer(tmp_path / "outbox")
    d = mailer.deliver(REPORT)
    assert d.kind == "outbox" and os.path.dirname(d.where) == str(tmp_path / "outbox")
    msg = read_eml(d.where)
    assert msg["From"] == "support@example.com" and msg["To"] == "me@example.com"
    assert msg["Subject"] == "Orvanta session report: Won at Simulated, table classic"
    body = msg.get_content()
    for text in ("Outcome:         Won", "Final balance:   121.30", "Profit:          +21.30",
                 "Session time:    0:42:07", "Table:           classic"):
        assert text in body
    mailer.deliver(REPORT)
    assert len(os.listdir(tmp_path / "outbox")) == 2     # never overwrites


class SMTPHandler(socketserver.StreamRequestHandler):
    """Just enough SMTP for smtplib: EHLO, AUTH PLAIN, MAIL, RCPT, DATA, QUIT."""

    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")

    def handle(self):
        box = self.server.box
        self.reply("220 localhost test SMTP")
        while line := self.rfile.readline():
            cmd = line.decode().strip()
            verb = cmd.split(" ")[0].upper()
            if verb == "EHLO":
                self.reply("250-localhost")
                if self.server.tls and not box.get("tls"):
                    self.reply("250-STARTTLS")
                self.reply("250-AUTH PLAIN"); self.reply("250 OK")
            elif verb == "STARTTLS":
                self.reply("220 Ready to start TLS")
                self.request = self.server.tls.wrap_socket(self.request, server_side=True)
                self.rfile = self.request.makefile("rb")
                self.wfile = self.request.makefile("wb", buffering=0)
                box["tls"] = True
            elif verb == "AUTH":
                _, user, password = base64.b64decode(cmd.split()[2]).split(b"\0")
                box["login"] = (user.decode(), password.decode())
                ok = password.decode() == self.server.password
                self.reply("235 Authenticated" if ok else "535 Bad credentials")
            elif verb in ("MAIL", "RCPT"):
                box.setdefault("envelope", []).append(cmd); self.reply("250 OK")
            elif verb == "DATA":
                self.reply("354 End with .")
                data = []
                while (chunk := self.rfile.readline()) not in (b".\r\n", b""):
                    data.append(chunk[1:] if chunk.startswith(b"..") else chunk)
                box["data"] = b"".join(data)
                self.reply("250 Queued")
            elif verb == "QUIT":
                self.reply("221 Bye"); return
            else:
                self.reply("502 Not implemented")


def serve_smtp(password):
    """A loopback SMTP server on a free port; what it receives lands in `server.box`."""
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), SMTPHandler)
    server.daemon_threads = True
    server.box, server.password, server.tls = {}, password, None
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    return server


@pytest.fixture
def smtp_server():
    server = serve_smtp("s3cret-pw")
    yield server
    server.shutdown()
    server.server_close()


def test_report_is_delivered_through_smtp_with_the_password_from_the_environment(
        tmp_path, smtp_server, monkeypatch):
    monkeypatch.setenv(PASSWORD_ENV, "s3cret-pw")
    settings = SmtpSettings("127.0.0.1", smtp_server.server_address[1], user="player")
    mailer = Mailer(tmp_path / "outbox", settings)
    d = mailer.deliver(REPORT)
    assert (d.kind, d.error) == ("smtp", None)
    box = smtp_server.box
    assert box["login"] == ("player", "s3cret-pw")
    assert box["envelope"][0].upper().startswith("MAIL FROM:<SUPPORT@EXAMPLE.COM>")
    msg = email.message_from_bytes(box["data"], policy=email.policy.default)
    assert msg["Subject"].startswith("Orvanta session report: Won")
    assert not (tmp_path / "outbox").exists()
    assert "s3cret" not in repr(settings) and "s3cret" not in repr(d.where)


@pytest.mark.parametrize("case", ["no password", "wrong password", "nothing listening"])
def test_a_failed_smtp_delivery_keeps_the_report_in_the_outbox(tmp_path, smtp_server, monkeypatch, case):
    port = smtp_server.server_address[1]
    monkeypatch.delenv(PASSWORD_ENV, raising=False)
    if case != "no password":
        monkeypatch.setenv(PASSWORD_ENV, "guess")
    if case == "nothing listening":
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]
    mailer = Mailer(tmp_path / "outbox", SmtpSettings("127.0.0.1", port, user="player", timeout=5))
    d = mailer.deliver(REPORT)
    assert d.kind == "outbox" and os.path.exists(d.where)
    assert {"no password": PASSWORD_ENV, "wrong password": "login refused",
            "nothing listening": "ConnectionRefusedError"}[case] in d.error
    assert "guess" not in d.error


@pytest.fixture
def certificate(tmp_path):
    """A self-signed certificate for 127.0.0.1, made with the openssl tool."""
    import shutil, subprocess
    if not shutil.which("openssl"):
        pytest.skip("no openssl tool to make a test certificate")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


@pytest.mark.parametrize("trusted", [True, False])
def test_starttls_upgrades_the_connection_before_the_login(tmp_path, smtp_server, certificate,
                                                           monkeypatch, trusted):
    import ssl
    cert, key = certificate
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    smtp_server.tls = ctx
    monkeypatch.setenv(PASSWORD_ENV, "s3cret-pw")
    settings = SmtpSettings("127.0.0.1", smtp_server.server_address[1], starttls=True, user="player",
                            cafile=str(cert) if trusted else None, timeout=5)
    mailer = Mailer(tmp_path / "outbox", settings)
    d = mailer.deliver(REPORT)
    if trusted:
        assert d.kind == "smtp" and smtp_server.box["tls"] and smtp_server.box["login"][0] == "player"
        assert b"Subject: Orvanta session report: Won" in smtp_server.box["data"]
    else:
        # An unverified server never sees the login; the report waits in the outbox.
        assert d.kind == "outbox" and "CERTIFICATE_VERIFY_FAILED" in d.error
        assert "login" not in smtp_server.box
