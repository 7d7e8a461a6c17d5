"""Groups of options several commands take."""
from .. import argtypes
from ..tables import TABLES


def money(p, base_unit=True):
    if base_unit:
        p.add_argument("--base-unit", type=argtypes.SETTINGS["base_unit"].kind, default=0.1,
                       help="stake on one number at multiplier 1 (default 0.1)")
    p.add_argument("--balance", type=argtypes.SETTINGS["balance"].kind, default=100.0,
                   help="initial balance (default 100)")
    p.add_argument("--goal", type=argtypes.SETTINGS["goal"].kind, default=20.0,
                   help="profit at which the session stops (default 20)")
    p.add_argument("--max-loss", "--loss-limit", dest="max_loss", type=argtypes.SETTINGS["max_loss"].kind,
                   default=50.0, help="loss at which it stops (default 50)")


def data(p, default=None):
    p.add_argument("--data", "--data-dir", dest="data", metavar="DIR", default=default,
                   help="data folder for the database, reports and pictures "
                        "(default $ORVANTA_DATA or ~/.orvanta)" if default is None else
                        f"data folder (default {default})")


def table(p):
    p.add_argument("--table", choices=sorted(TABLES), default="classic", help="table (default classic)")
    p.add_argument("--casino", default="Simulated", type=argtypes.SETTINGS["casino"].kind,
                   help="casino name passed to the strategy")
    p.add_argument("--currency", default="EUR", type=argtypes.SETTINGS["currency"].kind,
                   help="currency (default EUR)")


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
