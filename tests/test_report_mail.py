"""The session report: a multipart message read back by the `email` package,
report addresses, and delivery to a real SMTP server (aiosmtpd) with STARTTLS
and login, or to the outbox when delivery fails."""
import email
import email.policy
import os

import pytest

import smtpserver
from simhost.records import report
from simhost.records.mail import PASSWORD_ENV, Mailer, ReportRequest, SmtpSettings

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


ODDS = ("Exact odds of these settings (as the strategy books them): Won 61.20 %, Lost 30.10 %, Tied 0.00 %, "
        "Table Limit 8.70 %", "  expected 41.3 bets, 80.55 EUR staked, final booked balance 98.76 EUR on average")
WHY = "They differ by +14.40 because 2 spin(s) landed on a pocket the table covered."


def picture_of(msg):
    """The one PNG of the message and the HTML page that shows it."""
    (png,) = [part for part in msg.walk() if part.get_content_type() == "image/png"]
    return png, msg.get_body(("html",)).get_content()


def test_the_report_reads_back_with_both_parts_the_picture_shown_and_every_fact(tmp_path, extra):
    mailer = Mailer(tmp_path / "outbox")
    with open(mailer.deliver(REPORT, **extra, odds=ODDS, table_differs=WHY).where, "rb") as f:
        msg = parse(f.read())
    assert msg["Subject"] == "Orvanta session report: Table Limit (Simulated, table classic)"
    assert (msg["From"], msg["To"]) == ("support@example.com", "me@example.com")
    text = msg.get_body(("plain",)).get_content()
    png, page = picture_of(msg)
    # The picture sits inside the HTML part, which shows it by its Content-ID.
    assert msg.get_body(("related",)).get_content_type() == "multipart/related"
    assert (png.get_filename(), png.get_content()) == ("session-3.png", PNG)
    assert png.get_content_disposition() == "inline"
    assert f'<img src="cid:{png["Content-ID"][1:-1]}"' in page
    assert text.startswith(f"Orvanta session report\n\n{HEADLINE}\n")
    for fact in ("Sectors: 2, 5", "Progression: 1, 1, 2", "Base unit: 0.10 EUR",
                 "Loss limit: 50.00 EUR", "Loss floor: 50.00 EUR", "Goal line: 120.00 EUR",
                 "Strategy's balance: 50.20 EUR", "Table's balance: 64.60 EUR",
                 "Profit (strategy): -49.80 EUR", "Profit (table): -35.40 EUR",
                 "Table minus strategy: +14.40 EUR", f"Why they differ: {WHY}",
                 "Spins: 33, bets on 15", "Session time: 0:42:07",
                 "Exact odds, worked out before the session\n  Exact odds of these settings", ODDS[1].strip()):
        assert fact in text
    for fact in ("Table Limit", "the next stake 1.30 would take the balance 50.20 below the floor 50.00",
                 "Loss limit", "50.00 EUR", "Table&#x27;s balance", "64.60 EUR", "session-3.png",
                 "Why they differ", "Won 61.20 %", "final booked balance 98.76 EUR"):
        assert fact in page


@pytest.mark.parametrize("request_, headline", [
    (REPORT._replace(outcome="Table closed"),
     "Table closed — the table closed after 100000 spins, before the strategy reached any of its stops "
     "(goal line 1,000,100.00, floor 1.00); the strategy had booked 99,012.30 against the table's 99,140.10 "
     "on 100000 spins with 12,345 bets"),
    (REPORT._replace(casino="The Grand Riviera Palace Online Casino and Sportsbook Europe", table="speed"),
     HEADLINE),
])
def test_a_subject_keeps_to_78_characters_and_names_the_outcome(tmp_path, request_, headline):
    d = Mailer(tmp_path / "outbox").deliver(request_, headline=headline)
    subject = parse(open(d.where, "rb").read())["Subject"]
    name = headline.partition(" — ")[0]
    assert len(subject) <= 78 and subject.startswith(f"Orvanta session report: {name} (")
    assert "\n" not in subject


@pytest.mark.parametrize("links", [True, False], ids=["hard links", "no hard links"])
def test_two_reports_in_one_second_get_two_names_and_both_are_whole(tmp_path, extra, monkeypatch, links):
    import datetime
    import threading
    from simhost.base import atomicfile
    from simhost.records import mail

    def no_links(src, dst):
        raise PermissionError(1, "Operation not permitted")
    if not links:
        monkeypatch.setattr(atomicfile.os, "link", no_links)

    class Frozen(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2026, 3, 5, 12, 0, 0)
    monkeypatch.setattr(mail.datetime, "datetime", Frozen)
    mailer = Mailer(tmp_path / "outbox")
    paths = []
    writers = [threading.Thread(target=lambda: paths.append(mailer.deliver(REPORT, **extra).where))
               for _ in range(6)]
    for w in writers:
        w.start()
    for w in writers:
        w.join(timeout=30)
    names = sorted(os.listdir(tmp_path / "outbox"))
    assert names == [f"report-20260305-120000-{n}.eml" for n in range(1, 7)]
    assert sorted(os.path.basename(p) for p in paths) == names
    for name in names:
        msg = parse((tmp_path / "outbox" / name).read_bytes())
        assert picture_of(msg)[0].get_content() == PNG


FULL_DISK = """
import resource, signal, sys
from simhost.records.mail import Mailer, ReportRequest
request = ReportRequest(*sys.argv[3:14], from_addr="support@example.com")
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))   # a disk that is full after 4 kB
try:
    Mailer(sys.argv[1]).deliver(request, picture=sys.argv[2])
except OSError as exc:
    print("failed:", exc.strerror)
"""


@pytest.mark.skipif(os.name != "posix", reason="a file size limit stands in for a full disk")
def test_a_report_that_cannot_be_written_whole_leaves_nothing_under_a_report_name(tmp_path):
    import subprocess
    import sys
    outbox = tmp_path / "outbox"
    outbox.mkdir()
    (outbox / "report-20200101-000000-1.eml").write_bytes(b"an earlier report")
    picture = tmp_path / "session-1.png"
    picture.write_bytes(PNG + os.urandom(20000))
    done = subprocess.run([sys.executable, "-P", "-c", FULL_DISK, str(outbox), str(picture), *map(str, REPORT[:11])],
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.startswith("failed: File too large"), done.stdout + done.stderr
    # Only the earlier report: no half-written one, and no temporary file left behind.
    assert os.listdir(outbox) == ["report-20200101-000000-1.eml"]


def test_a_report_whose_sync_fails_is_not_kept_under_its_name(tmp_path, monkeypatch):
    from simhost.base import atomicfile

    def failing(fd):
        raise OSError(5, "Input/output error")
    monkeypatch.setattr(atomicfile.os, "fsync", failing)
    with pytest.raises(OSError, match="Input/output error"):
        Mailer(tmp_path / "outbox").deliver(REPORT)
    assert os.listdir(tmp_path / "outbox") == []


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
    assert picture_of(msg)[0].get_content() == PNG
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
