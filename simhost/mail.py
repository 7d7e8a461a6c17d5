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
from email.utils import formatdate, make_msgid
from typing import Any, NamedTuple

from .formatting import money as _money

PASSWORD_ENV = "ORVANTA_SMTP_PASSWORD"


@dataclass
class SmtpSettings:
    host: str
    port: int = 25
    starttls: bool = False
    user: str = None
    timeout: float = 30.0
    cafile: str = None      # the only certificates trusted for STARTTLS (instead of the system's)

    def __repr__(self):  # never anything secret in here, but say so plainly
        return f"SmtpSettings({self.host}:{self.port}, starttls={self.starttls}, user={self.user!r})"


@dataclass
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
    from_addr: Any = "support@orvanta.local"


def build_report(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                 balance, goal, total_time, strategy, from_addr):
    msg = EmailMessage()
    msg["Subject"] = f"{strategy} session report: {outcome} at {casino}, table {table}"
    msg["From"] = str(from_addr)
    msg["To"] = str(to_addr)
    msg["Date"] = formatdate(localtime=True)
    msg["Message-ID"] = make_msgid(domain="orvanta.local")
    try:
        profit = f"{float(balance) - float(initial_balance):+,.2f}"
    except (TypeError, ValueError):
        profit = "n/a"
    rows = [
        ("Strategy", strategy), ("Outcome", outcome), ("Casino", casino), ("Table", table),
        ("Currency", currency), ("Base unit", _money(base_unit)),
        ("Initial balance", _money(initial_balance)), ("Final balance", _money(balance)),
        ("Profit", profit), ("Goal", _money(goal)), ("Session time", total_time),
    ]
    width = max(len(k) for k, _ in rows) + 2
    body = [f"{strategy} session report", ""]
    body += [f"{k + ':':<{width}}{v}" for k, v in rows]
    body += ["", f"Sent {datetime.datetime.now():%d/%m/%Y %H:%M}."]
    msg.set_content("\n".join(body) + "\n")
    return msg


class Mailer:
    def __init__(self, outbox, smtp=None):
        self.outbox = os.fspath(outbox)
        self.smtp = smtp

    def deliver(self, request):
        """Send (or keep in the outbox) the report of a ReportRequest; returns the Delivery."""
        msg = build_report(*request)
        if self.smtp is None:
            delivery = Delivery("outbox", self.write_eml(msg))
        else:
            try:
                self.send_smtp(msg)
                delivery = Delivery("smtp", f"{self.smtp.host}:{self.smtp.port}")
            except (OSError, smtplib.SMTPException, MissingPassword) as exc:
                # Nothing is lost: the report waits in the outbox instead.
                delivery = Delivery("outbox", self.write_eml(msg), error=_describe(exc))
        delivery.message = msg
        return delivery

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
