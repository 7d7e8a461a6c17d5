"""Groups of options several commands take, with the defaults of a
session's settings (`session.DEFAULTS`, their one home)."""
from ...session import argtypes
from ...session.settings import DEFAULTS
from ...casino.catalogue import TABLES

# The settings of `play` the saved form may give when the command line does not.
FORM_FIELDS = ("sectors", "progression", "wait", "base_unit", "balance", "goal", "max_loss", "table",
               "casino", "currency", "to_addr")


def form_defaults():
    """The defaults of FORM_FIELDS, as the command line's values (lists)."""
    out = {name: getattr(DEFAULTS, name) for name in FORM_FIELDS}
    return {**out, "sectors": list(DEFAULTS.sectors), "progression": list(DEFAULTS.progression)}


def money(p, base_unit=True):
    d = DEFAULTS
    if base_unit:
        p.add_argument("--base-unit", type=argtypes.SETTINGS["base_unit"].kind, default=d.base_unit,
                       help=f"stake on one number at multiplier 1 (default {d.base_unit:g})")
    p.add_argument("--balance", type=argtypes.SETTINGS["balance"].kind, default=d.balance,
                   help=f"initial balance (default {d.balance:g})")
    p.add_argument("--goal", type=argtypes.SETTINGS["goal"].kind, default=d.goal,
                   help=f"profit at which the session stops (default {d.goal:g})")
    p.add_argument("--max-loss", "--loss-limit", dest="max_loss", type=argtypes.SETTINGS["max_loss"].kind,
                   default=d.max_loss, help=f"loss at which it stops (default {d.max_loss:g})")


def data(p, default=None):
    p.add_argument("--data", "--data-dir", dest="data", metavar="DIR", default=default,
                   help="data folder for the database, reports and pictures "
                        "(default $ORVANTA_DATA or ~/.orvanta)" if default is None else
                        f"data folder (default {default})")


def table(p):
    d = DEFAULTS
    p.add_argument("--table", choices=sorted(TABLES), default=d.table, help=f"table (default {d.table})")
    p.add_argument("--casino", default=d.casino, type=argtypes.SETTINGS["casino"].kind,
                   help="casino name passed to the strategy")
    p.add_argument("--currency", default=d.currency, type=argtypes.SETTINGS["currency"].kind,
                   help=f"currency (default {d.currency})")


def progress(p):
    p.add_argument("--no-progress", action="store_true", help="no progress bar")


def smtp(p):
    g = p.add_argument_group("report delivery (default: an .eml file in the data folder's outbox)")
    g.add_argument("--smtp-host", help="send the report through this SMTP server")
    g.add_argument("--smtp-port", type=argtypes.smtp_port,
                   help="SMTP port (default 587 with --smtp-starttls, else 25)")
    g.add_argument("--smtp-starttls", action="store_true", help="upgrade the connection with STARTTLS")
    g.add_argument("--smtp-user", help="SMTP login; the password is read from $ORVANTA_SMTP_PASSWORD")
    g.add_argument("--smtp-cafile", metavar="FILE",
                   help="trust only the certificates in FILE for STARTTLS (instead of the system's), "
                        "e.g. a private CA")


def night(p):
    """A night of sessions back to back: `odds` and `tune`."""
    p.add_argument("--sessions", type=argtypes.count, default=1, metavar="N",
                   help="a night of N sessions back to back, the real money carried over (default 1)")
    p.add_argument("--risk", type=argtypes.non_negative, metavar="AMOUNT",
                   help="with --sessions: the chance of losing more than AMOUNT over the night")
