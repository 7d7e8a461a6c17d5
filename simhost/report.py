"""The session report: a multipart e-mail with a plain-text and an HTML part
and the session's picture attached, and the check of a report address."""
import datetime
import email.policy
import html
import os
import re
from dataclasses import dataclass
from email.errors import HeaderParseError, MessageError
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

from . import formatting

_LABEL = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$")


class BadAddress(ValueError):
    pass


def address(text):
    """`text` as one mailbox for a header ("name@example.com" or "Name <name@example.com>").

    Refuses what a mail server would bounce or a header would mangle: no
    address, several, a missing local part or domain, a domain that is no
    host name, line breaks, anything the header parser flags as a defect.
    """
    text = "" if text is None else str(text)
    problem = f"{text!r} is not an e-mail address (expected a form like name@example.com)"
    if not text.strip() or any(c in text for c in "\r\n"):
        raise BadAddress(problem)
    try:
        header = email.policy.default.header_factory("To", text)
    except (MessageError, HeaderParseError, ValueError, IndexError):
        raise BadAddress(problem) from None
    if header.defects or len(header.addresses) != 1:
        raise BadAddress(problem)
    (mailbox,) = header.addresses
    if not mailbox.username or not all(_LABEL.match(label) for label in mailbox.domain.split(".")):
        raise BadAddress(problem)
    return str(mailbox)


@dataclass
class Facts:
    """Everything the report says about one session."""
    strategy: str
    casino: object
    table: object
    currency: object
    outcome: object
    base_unit: object
    initial_balance: object
    balance: object              # the strategy's own booked balance
    goal: object
    total_time: object
    headline: str = None         # the outcome with its reason
    max_loss: object = None
    table_balance: object = None  # the table's settled balance
    settings: tuple = None       # (sectors, progression, wait)
    table_title: str = None
    seed: object = None
    spins: int = None
    bets: int = None
    picture: str = None          # path of the session's PNG
    odds: list = None            # [(label, value)]: the exact odds of the settings and their real money


def money(value, currency=""):
    return f"{formatting.money(value)} {currency}".rstrip()


def _diff(a, b, currency):
    try:
        return f"{float(a) - float(b):+,.2f} {currency}".rstrip()
    except (TypeError, ValueError):
        return None


def sections(f):
    """The report's content as (heading, [(label, value), ...]), shared by both parts."""
    cur = f.currency
    out = [("Outcome", [("Outcome", f.headline or f.outcome)])]
    if f.settings is not None:
        sectors, progression, wait = f.settings
        out.append(("Settings", [("Sectors", ", ".join(map(str, sectors))),
                                 ("Progression", ", ".join(f"{m:g}" for m in progression)),
                                 ("Wait", (f"{wait} misses in a row prime a sector" if wait > 1 else "1 miss primes a sector") if wait else
                                  "0: bets from the first spin"),
                                 ("Base unit", money(f.base_unit, cur))]))
    else:
        out.append(("Settings", [("Base unit", money(f.base_unit, cur))]))
    limits = [("Initial balance", money(f.initial_balance, cur)), ("Goal", money(f.goal, cur))]
    try:
        limits.append(("Goal line", money(float(f.initial_balance) + float(f.goal), cur)))
    except (TypeError, ValueError):
        pass
    if f.max_loss is not None:
        limits.append(("Loss limit", money(f.max_loss, cur)))
        try:
            limits.append(("Loss floor", money(float(f.initial_balance) - float(f.max_loss), cur)))
        except (TypeError, ValueError):
            pass
    out.append(("Limits", limits))
    books = [("Strategy's balance", money(f.balance, cur))]
    profit = _diff(f.balance, f.initial_balance, cur)
    if profit:
        books.append(("Profit (strategy)", profit))
    if f.table_balance is not None:
        books.append(("Table's balance", money(f.table_balance, cur)))
        gap = _diff(f.table_balance, f.balance, cur)
        if gap:
            books.append(("Table minus strategy", gap))
    out.append(("Balances", books))
    if f.odds:
        out.append(("Exact odds of these settings", list(f.odds)))
    where = str(f.table) + (f" ({f.table_title})" if f.table_title else "")
    session = [("Casino", f.casino), ("Table", where)]
    if f.seed is not None:
        session.append(("Seed", f.seed))
    if f.spins is not None:
        session.append(("Spins", f"{f.spins:,}" + (f", bets on {f.bets:,}" if f.bets is not None else "")))
    session.append(("Session time", f"{f.total_time} at the table"))
    out.append(("Session", session))
    return out


def plain_text(f):
    rows = [f"{f.strategy} session report", "", str(f.headline or f.outcome), ""]
    for heading, items in sections(f)[1:]:
        rows.append(heading)
        rows += [f"  {label}: {value}" for label, value in items]
        rows.append("")
    if f.picture:
        rows.append(f"The picture of the session is attached ({os.path.basename(f.picture)}).")
    rows.append(f"Sent {datetime.datetime.now():%d/%m/%Y %H:%M}.")
    return "\n".join(rows) + "\n"


def html_text(f):
    e = lambda v: html.escape(str(v))
    name, _, why = str(f.headline or f.outcome).partition(" \u2014 ")
    colour = {"Won": "#1a7f37", "Lost": "#c62828"}.get(name, "#b35c00")
    parts = [
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>",
        "<body style=\"font-family: sans-serif; color: #222;\">",
        f"<h2 style=\"margin-bottom: 0.2em;\">{e(f.strategy)} session report</h2>",
        f"<p style=\"font-size: 1.15em; margin-top: 0.2em;\"><strong style=\"color: {colour};\">"
        f"{e(name)}</strong>" + (f" &mdash; {e(why)}" if why else "") + "</p>",
    ]
    # One table for every section, so that the values line up all the way down.
    parts.append("<table style=\"border-collapse: collapse;\">")
    for heading, items in sections(f)[1:]:
        parts.append(f"<tr><th colspan=\"2\" style=\"text-align: left; font-size: 1.1em; "
                     f"padding: 12px 0 4px 0;\">{e(heading)}</th></tr>")
        for label, value in items:
            parts.append(f"<tr><td style=\"padding: 2px 24px 2px 0; color: #555;\">{e(label)}</td>"
                         f"<td style=\"padding: 2px 0;\">{e(value)}</td></tr>")
    parts.append("</table>")
    if f.picture:
        parts.append(f"<p>The picture of the session is attached ({e(os.path.basename(f.picture))}).</p>")
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


def build(f, to_addr, from_addr):
    """The report as a message: text and HTML alternatives, the picture attached.

    `to_addr` must have passed `address()`; None leaves the message without a
    recipient (it is then kept, not sent).
    """
    msg = EmailMessage()
    subject = f.headline or f.outcome
    msg["Subject"] = f"{f.strategy} session report: {subject} ({f.casino}, table {f.table})"
    msg["From"] = address(from_addr)
    if to_addr is not None:
        msg["To"] = to_addr
    msg["Date"] = formatdate(localtime=True)
    msg["Message-ID"] = make_msgid(domain="orvanta.local")
    msg.set_content(plain_text(f))
    msg.add_alternative(html_text(f), subtype="html")
    if f.picture:
        with open(f.picture, "rb") as png:
            msg.add_attachment(png.read(), maintype="image", subtype="png",
                               filename=os.path.basename(f.picture))
    return msg
