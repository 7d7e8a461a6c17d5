"""A real SMTP server (aiosmtpd) on a loopback port, with STARTTLS and login,
for the delivery tests; what it receives lands in its `Inbox`."""
import contextlib
import os
import shutil
import socket
import ssl
import subprocess

import pytest
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Inbox:
    """What the server received, and who logged in."""

    def __init__(self, password):
        self.password = password
        self.messages, self.logins = [], []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content,
                              session.ssl is not None))
        return "250 Message accepted"

    def __call__(self, server, session, envelope, mechanism, auth_data):
        login, password = auth_data.login.decode(), auth_data.password.decode()
        self.logins.append((login, session.ssl is not None))
        # handled=False: the server itself answers a refused login with 535.
        return AuthResult(success=password == self.password, handled=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def certificate(folder):
    """A self-signed certificate for 127.0.0.1, made with the openssl tool."""
    if not shutil.which("openssl"):
        if os.environ.get("CI", "").lower() not in ("", "0", "false"):
            pytest.fail("no openssl tool to make a test certificate: CI must run the mail tests")
        pytest.skip("no openssl tool to make a test certificate")
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


@contextlib.contextmanager
def running(folder, password):
    """A server that takes mail only after STARTTLS and a login with `password`."""
    cert, key = certificate(folder)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    inbox = Inbox(password)
    controller = Controller(inbox, hostname="127.0.0.1", port=free_port(), tls_context=tls,
                            require_starttls=True, authenticator=inbox, auth_require_tls=True,
                            auth_required=True)
    controller.start()
    inbox.port, inbox.cert = controller.port, str(cert)
    try:
        yield inbox
    finally:
        controller.stop()


@contextlib.contextmanager
def running_plain(password):
    """A server on this machine that takes a login over a plain connection
    (no STARTTLS offered), as a local relay does."""
    inbox = Inbox(password)
    controller = Controller(inbox, hostname="127.0.0.1", port=free_port(), authenticator=inbox,
                            auth_require_tls=False, auth_required=True)
    controller.start()
    inbox.port = controller.port
    try:
        yield inbox
    finally:
        controller.stop()
