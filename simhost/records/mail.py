"""The session report e-mail: built as a real message, kept in an outbox
folder as an .eml file, or delivered through an SMTP server.

The SMTP password is read from an environment variable at the moment of
sending and goes nowhere else.
"""
import datetime
import os
from dataclasses import dataclass
from email.message import EmailMessage
from typing import Any, NamedTuple

from . import report
from ..base.atomicfile import write_new

PASSWORD_ENV = "ORVANTA_SMTP_PASSWORD"
TEMP_PREFIX = ".report-"     # a report being written; a stale one is removed at the next `play`

try:
    # The strategy's own sender, written by the build from the same setting
    # (ORVANTA_REPORT_SENDER), for the reports the host makes itself.
    from .._sender import REPORT_SENDER
except ImportError:     # a checkout never built: the build's default
    REPORT_SENDER = "support@example.com"


@dataclass(frozen=True)
class SmtpSettings:
    host: str
    port: int = 25
    starttls: bool = False
    user: str = None
    timeout: float = 30.0
    cafile: str = None      # the only certificates trusted for STARTTLS (instead of the system's)

    def __repr__(self):  # never anything secret in here, but say so plainly
        return f"SmtpSettings({self.host}:{self.port}, starttls={self.starttls}, user={self.user!r})"


@dataclass(frozen=True)
class Delivery:
    kind: str            # "outbox" or "smtp"
    where: str           # file path, or host:port
    error: str = None    # why SMTP failed, when the report fell back to the outbox
    message: EmailMessage = None


class ReportRequest(NamedTuple):
    """The report as the strategy asks the host's send_email for it."""
    casino: Any
    table: Any
    to_addr: Any
    outcome: Any
    currency: Any
    base_unit: Any
    initial_balance: Any
    balance: Any
    goal: Any
    total_time: Any
    strategy: Any
    from_addr: Any = REPORT_SENDER


def build_report(request, **extra):
    """The report for the strategy's send_email request, with what the host adds
    (see report.Facts: the reason, the loss limit, the table's balance, the
    settings, the picture). A recipient that is no e-mail address is left out."""
    r = request
    facts = report.Facts(r.strategy, r.casino, r.table, r.currency, r.outcome, r.base_unit,
                         r.initial_balance, r.balance, r.goal, r.total_time, **extra)
    try:
        recipient = report.address(r.to_addr)
    except report.BadAddress:
        recipient = None
    return report.build(facts, recipient, r.from_addr)


class Mailer:
    def __init__(self, outbox, smtp=None):
        self.outbox = os.fspath(outbox)
        self.smtp = smtp

    def deliver(self, request, **extra):
        """Send (or keep in the outbox) the report of a ReportRequest; returns the Delivery."""
        msg = build_report(request, **extra)
        if msg["To"] is None:
            # Sent nowhere: kept with the reason, for the player to see.
            return Delivery("outbox", self.write_eml(msg), message=msg,
                            error=f"{request.to_addr!r} is not an e-mail address; the report was not sent")
        if self.smtp is None:
            return Delivery("outbox", self.write_eml(msg), message=msg)
        import smtplib      # only a report sent through a server needs it (and ssl)
        try:
            self.send_smtp(msg)
            return Delivery("smtp", f"{self.smtp.host}:{self.smtp.port}", message=msg)
        except (OSError, smtplib.SMTPException, MissingPassword) as exc:
            # Nothing is lost: the report waits in the outbox instead.
            return Delivery("outbox", self.write_eml(msg), error=_describe(exc), message=msg)

    def write_eml(self, msg):
        """Keeps the message in the outbox under a name of its own
        (report-<time>-<n>.eml, n counting reports within one second); what
        appears under that name is always the whole message."""
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        try:
            return write_new(self.outbox, lambda n: f"report-{stamp}-{n}.eml", msg.as_bytes(),
                             prefix=TEMP_PREFIX, suffix=".eml.tmp")
        except FileExistsError:
            raise OSError(f"outbox {self.outbox} is full") from None

    def send_smtp(self, msg):
        import smtplib
        import ssl
        s = self.smtp
        password = None
        if s.user:
            password = os.environ.get(PASSWORD_ENV)
            if not password:
                raise MissingPassword(f"SMTP user {s.user!r} given but {PASSWORD_ENV} is not set")
        with smtplib.SMTP(s.host, s.port, timeout=s.timeout) as server:
            server.ehlo()
            if s.starttls:
                server.starttls(context=ssl.create_default_context(cafile=s.cafile))
                server.ehlo()
            if s.user:
                server.login(s.user, password)
            server.send_message(msg)


class MissingPassword(Exception):
    pass


def _describe(exc):
    import smtplib
    if isinstance(exc, smtplib.SMTPAuthenticationError):
        return f"SMTP login refused ({exc.smtp_code})"
    return f"{type(exc).__name__}: {exc}"
