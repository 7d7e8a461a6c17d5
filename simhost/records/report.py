"""The session report: a multipart e-mail with a plain-text and an HTML part,
the session's picture shown inside the HTML part, and the check of a report
address."""
import datetime
import email.policy
import html
import os
import re
from dataclasses import dataclass
from email.errors import HeaderParseError, MessageError
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

from ..base import formatting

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
    odds: tuple = ()             # the exact odds as printed before the session, one line each
    table_differs: str = None    # one sentence on why the table's balance is not the booked one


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
        table_profit = _diff(f.table_balance, f.initial_balance, cur)
        if table_profit:
            books.append(("Profit (table)", table_profit))
        gap = _diff(f.table_balance, f.balance, cur)
        if gap:
            books.append(("Table minus strategy", gap))
        if f.table_differs:
            books.append(("Why they differ", f.table_differs))
    out.append(("Balances", books))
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
    if f.odds:
        rows.append(ODDS_HEADING)
        rows += [f"  {line.strip()}" for line in f.odds]
        rows.append("")
    if f.picture:
        rows.append(f"The picture of the session is in the HTML part ({os.path.basename(f.picture)}).")
    rows.append(f"Sent {datetime.datetime.now():%d/%m/%Y %H:%M}.")
    return "\n".join(rows) + "\n"


def html_text(f, picture_cid=None):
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
    if f.odds:
        parts.append(f"<h3 style=\"margin-bottom: 0.2em;\">{e(ODDS_HEADING)}</h3>")
        parts += [f"<p style=\"margin: 2px 0;\">{e(line.strip())}</p>" for line in f.odds]
    if f.picture:
        name = e(os.path.basename(f.picture))
        src = f"cid:{e(picture_cid[1:-1])}" if picture_cid else name
        parts.append(f"<p><img src=\"{src}\" alt=\"The session's picture ({name})\" "
                     f"style=\"max-width: 100%;\"><br><small>{name}</small></p>")
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


SUBJECT_MAX = 78
ODDS_HEADING = "Exact odds, worked out before the session"


def subject(f):
    """The outcome's name with where it was played, at most SUBJECT_MAX
    characters; the reason is in the message."""
    name = str(f.headline or f.outcome).partition(" \u2014 ")[0]
    text = f"{f.strategy} session report: {name} ({f.casino}, table {f.table})"
    text = " ".join(text.split())     # no line break ever reaches a header
    if len(text) <= SUBJECT_MAX:
        return text
    return text[:SUBJECT_MAX - 1].rstrip() + "\u2026"


def build(f, to_addr, from_addr):
    """The report as a message: text and HTML alternatives, the picture
    shown inside the HTML part (and offered under its file name).

    `to_addr` must have passed `address()`; None leaves the message without a
    recipient (it is then kept, not sent).
    """
    msg = EmailMessage()
    msg["Subject"] = subject(f)
    msg["From"] = address(from_addr)
    if to_addr is not None:
        msg["To"] = to_addr
    msg["Date"] = formatdate(localtime=True)
    msg["Message-ID"] = make_msgid(domain="orvanta.local")
    msg.set_content(plain_text(f))
    cid = make_msgid(domain="orvanta.local") if f.picture else None
    msg.add_alternative(html_text(f, cid), subtype="html")
    if f.picture:
        with open(f.picture, "rb") as png:
            data = png.read()
        page = msg.get_payload()[1]
        page.add_related(data, maintype="image", subtype="png", cid=cid,
                         disposition="inline", filename=os.path.basename(f.picture))
    return msg
