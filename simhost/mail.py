"""The session report e-mail: built as a real message, kept in an outbox
folder as an .eml file, or delivered through an SMTP server.

The SMTP password is read from an environment variable at the moment of
sending and goes nowhere else.
"""
import datetime
import os
import smtplib
import ssl
from dataclasses import dataclass
from email.message import EmailMessage

from . import report

PASSWORD_ENV = "ORVANTA_SMTP_PASSWORD"


@dataclass
class SmtpSettings:
    host: str
    port: int = 25
    starttls: bool = False
    user: str = None
    timeout: float = 30.0
    cafile: str = None      # certificates to trust beyond the system's, e.g. a private CA

    def __repr__(self):  # never anything secret in here, but say so plainly
        return f"SmtpSettings({self.host}:{self.port}, starttls={self.starttls}, user={self.user!r})"


@dataclass
class Delivery:
    kind: str            # "outbox" or "smtp"
    where: str           # file path, or host:port
    error: str = None    # why SMTP failed, when the report fell back to the outbox
    message: EmailMessage = None


def build_report(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                 balance, goal, total_time, strategy, from_addr, **extra):
    """The report for the strategy's send_email arguments, with what the host adds
    (the reason, the loss limit, the table's balance, the settings, the picture)."""
    facts = report.Facts(strategy, casino, table, currency, outcome, base_unit, initial_balance,
                         balance, goal, total_time, **extra)
    try:
        recipient = report.address(to_addr)
    except report.BadAddress:
        recipient = None
    return report.build(facts, recipient, from_addr)


class Mailer:
    def __init__(self, outbox, smtp=None, extra=None):
        self.outbox = os.fspath(outbox)
        self.smtp = smtp
        self.extra = extra or (lambda: {})   # what the report adds, known only to the host
        self.sent = []

    def send_email(self, casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                   balance, goal, total_time, strategy, from_addr="support@orvanta.local"):
        msg = build_report(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                           balance, goal, total_time, strategy, from_addr, **self.extra())
        if msg["To"] is None:
            # Never sent anywhere: kept with the reason, for the player to see.
            delivery = Delivery("outbox", self.write_eml(msg),
                                error=f"{to_addr!r} is not an e-mail address; the report was not sent")
        elif self.smtp is None:
            delivery = Delivery("outbox", self.write_eml(msg))
        else:
            try:
                self.send_smtp(msg)
                delivery = Delivery("smtp", f"{self.smtp.host}:{self.smtp.port}")
            except (OSError, smtplib.SMTPException, MissingPassword) as exc:
                # Nothing is lost: the report waits in the outbox instead.
                delivery = Delivery("outbox", self.write_eml(msg), error=_describe(exc))
        delivery.message = msg
        self.sent.append(delivery)
        return None

    def write_eml(self, msg):
        os.makedirs(self.outbox, exist_ok=True)
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        for n in range(1, 10000):
            path = os.path.join(self.outbox, f"report-{stamp}-{n}.eml")
            try:
                with open(path, "xb") as f:
                    f.write(msg.as_bytes())
                return path
            except FileExistsError:
                continue
        raise OSError(f"outbox {self.outbox} is full")

    def send_smtp(self, msg):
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
    if isinstance(exc, smtplib.SMTPAuthenticationError):
        return f"SMTP login refused ({exc.smtp_code})"
    return f"{type(exc).__name__}: {exc}"
