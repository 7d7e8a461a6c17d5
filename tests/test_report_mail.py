"""The session report: a multipart message read back by the `email` package,
report addresses, and delivery to a real SMTP server (aiosmtpd) with STARTTLS
and login, or to the outbox when delivery fails."""
import email
import email.policy
import os

import pytest

import smtpserver
from simhost import report
from simhost.mail import PASSWORD_ENV, Mailer, ReportRequest, SmtpSettings

REPORT = ReportRequest("Simulated", "classic", "me@example.com", "Table Limit", "EUR", 0.1, 100.0, 50.2,
                       20.0, "0:42:07", "Orvanta", from_addr="support@example.com")
HEADLINE = "Table Limit — the next stake 1.30 would take the balance 50.20 below the floor 50.00"
PNG = b"\x89PNG\r\n\x1a\n" + b"picture bytes"


@pytest.fixture
def extra(tmp_path):
    path = tmp_path / "session-3.png"
    path.write_bytes(PNG)
    return dict(headline=HEADLINE, max_loss=50.0, table_balance=64.6, settings=([2, 5], [1.0, 1.0, 2.0], 2),
                table_title="Classic European", seed=2, spins=33, bets=15, picture=str(path))


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def test_the_report_reads_back_with_both_parts_the_picture_and_every_fact(tmp_path, extra):
    mailer = Mailer(tmp_path / "outbox")
    with open(mailer.deliver(REPORT, **extra).where, "rb") as f:
        msg = parse(f.read())
    mailer.deliver(REPORT, **extra)
    assert len(os.listdir(tmp_path / "outbox")) == 2      # a second report never overwrites the first
    assert msg.get_content_type() == "multipart/mixed"
    assert msg["Subject"] == f"Orvanta session report: {HEADLINE} (Simulated, table classic)"
    assert (msg["From"], msg["To"]) == ("support@example.com", "me@example.com")
    text = msg.get_body(("plain",)).get_content()
    page = msg.get_body(("html",)).get_content()
    (picture,) = msg.iter_attachments()
    assert (picture.get_content_type(), picture.get_filename()) == ("image/png", "session-3.png")
    assert picture.get_content() == PNG
    assert text.startswith(f"Orvanta session report\n\n{HEADLINE}\n")
    for fact in ("Sectors: 2, 5", "Progression: 1, 1, 2", "Base unit: 0.10 EUR",
                 "Loss limit: 50.00 EUR", "Loss floor: 50.00 EUR", "Goal line: 120.00 EUR",
                 "Strategy's balance: 50.20 EUR", "Table's balance: 64.60 EUR",
                 "Table minus strategy: +14.40 EUR", "Spins: 33, bets on 15", "Session time: 0:42:07"):
        assert fact in text
    for fact in ("Table Limit", "the next stake 1.30 would take the balance 50.20 below the floor 50.00",
                 "Loss limit", "50.00 EUR", "Table&#x27;s balance", "64.60 EUR", "session-3.png"):
        assert fact in page


def test_html_part_escapes_what_the_host_passes_through(tmp_path):
    d = Mailer(tmp_path / "outbox").deliver(REPORT._replace(casino="<b>Casino</b> & Co"))
    with open(d.where, "rb") as f:
        page = parse(f.read()).get_body(("html",)).get_content()
    assert "<b>Casino</b>" not in page and "&lt;b&gt;Casino&lt;/b&gt; &amp; Co" in page


@pytest.mark.parametrize("text, expected", [
    ("me@example.com", "me@example.com"),
    ("Jo Bloggs <jo@example.com>", "Jo Bloggs <jo@example.com>"),
    ("player@localhost", "player@localhost"),
    ("notanemail", None), ("", None), ("a@@example.com", None), ("a b@example.com", None),
    ("me@example..com", None), ("me@-example.com", None), ("me@example.com, you@example.com", None),
    ("me@example.com\r\nBcc: all@example.com", None), ("<>", None), ("Jo <jo@example.com> more", None),
])
def test_a_report_address_is_one_mailbox_or_refused(text, expected):
    if expected is None:
        with pytest.raises(report.BadAddress, match="is not an e-mail address"):
            report.address(text)
    else:
        assert report.address(text) == expected


def test_a_report_to_a_bad_address_is_kept_and_never_sent(tmp_path):
    d = Mailer(tmp_path / "outbox", SmtpSettings("127.0.0.1", 9)).deliver(REPORT._replace(to_addr="notanemail"))
    assert d.kind == "outbox" and "'notanemail' is not an e-mail address" in d.error
    with open(d.where, "rb") as f:
        assert parse(f.read())["To"] is None


# --- delivery through a real SMTP server -----------------------------------------
@pytest.fixture
def smtp_server(tmp_path):
    with smtpserver.running(tmp_path, "s3cret-pw") as inbox:
        yield inbox


def test_the_report_is_delivered_over_starttls_after_a_login(tmp_path, smtp_server, extra, monkeypatch):
    monkeypatch.setenv(PASSWORD_ENV, "s3cret-pw")
    settings = SmtpSettings("127.0.0.1", smtp_server.port, starttls=True, user="player",
                            cafile=smtp_server.cert, timeout=10)
    d = Mailer(tmp_path / "outbox", settings).deliver(REPORT, **extra)
    assert (d.kind, d.error) == ("smtp", None)
    assert smtp_server.logins == [("player", True)]              # the login came after STARTTLS
    ((sender, recipients, data, over_tls),) = smtp_server.messages
    assert (sender, recipients, over_tls) == ("support@example.com", ["me@example.com"], True)
    msg = parse(data)
    assert msg.get_body(("plain",)) is not None and msg.get_body(("html",)) is not None
    assert [a.get_content() for a in msg.iter_attachments()] == [PNG]
    assert not (tmp_path / "outbox").exists()
    assert "s3cret" not in repr(settings) and "s3cret" not in d.where


@pytest.mark.parametrize("case, why", [
    ("no password", PASSWORD_ENV),
    ("wrong password", "SMTP login refused (535)"),
    ("untrusted certificate", "CERTIFICATE_VERIFY_FAILED"),
    ("no starttls", "SMTPSenderRefused"),
    ("nothing listening", "ConnectionRefusedError"),
])
def test_a_failed_delivery_keeps_the_report_in_the_outbox(tmp_path, smtp_server, monkeypatch, case, why):
    monkeypatch.delenv(PASSWORD_ENV, raising=False)
    if case != "no password":
        monkeypatch.setenv(PASSWORD_ENV, "guess" if case == "wrong password" else "s3cret-pw")
    port = smtpserver.free_port() if case == "nothing listening" else smtp_server.port
    settings = SmtpSettings("127.0.0.1", port, starttls=case != "no starttls",
                            user=None if case == "no starttls" else "player",
                            cafile=None if case == "untrusted certificate" else smtp_server.cert, timeout=10)
    d = Mailer(tmp_path / "outbox", settings).deliver(REPORT)
    assert d.kind == "outbox" and os.path.exists(d.where)
    assert why in d.error and "guess" not in d.error and "s3cret" not in d.error
    assert smtp_server.messages == []
    if case == "untrusted certificate":
        assert smtp_server.logins == []          # an unverified server never sees the login
