"""Kinds of command-line values: a bad value is a usage error (exit code 2).

Also the one reading of the player's settings wherever they come from: the
command line, the host's saved form and the page's /odds questions read each
setting with the kind in SETTINGS, so that a value is refused in all three or
in none, in the same words.
"""
import argparse
import os
import re
import unicodedata
from dataclasses import dataclass

Invalid = argparse.ArgumentTypeError


def _number(text, what, minimum, strict):
    try:
        value = float(text)
    except ValueError:
        raise Invalid(f"{text!r} is not a number")
    if value != value or value in (float("inf"), float("-inf")):
        raise Invalid(f"{text!r} is not a finite number")
    if value < minimum or (strict and value == minimum):
        raise Invalid(f"{what} must be {'above' if strict else 'at least'} {minimum:g}")
    return value


def positive(text):
    return _number(text, "the amount", 0, True)


def non_negative(text):
    return _number(text, "the amount", 0, False)


def count(text):
    try:
        value = int(text)
    except ValueError:
        raise Invalid(f"{text!r} is not a whole number")
    if value < 0:
        raise Invalid("must be 0 or more")
    return value


def seed(text):
    try:
        value = int(text)
    except ValueError:
        raise Invalid(f"{text!r} is not a whole number")
    if not -2**63 <= value < 2**63:     # stored with the session as an SQLite integer
        raise Invalid("a seed is a whole number from -2**63 to 2**63-1")
    return value


def port(text, lowest=0):
    try:
        value = int(text)
    except ValueError:
        raise Invalid(f"{text!r} is not a whole number")
    if not lowest <= value <= 65535:
        raise Invalid(f"a port is {lowest} to 65535, not {value}")
    return value


def smtp_port(text):
    return port(text, lowest=1)


def _pieces(text):
    return [p.strip() for p in text.replace(";", ",").split(",") if p.strip()]


def sector_list(text):
    out = []
    for p in _pieces(text):
        if not p.isdigit() or not 1 <= int(p) <= 6:
            raise Invalid(f"sectors are numbers 1 to 6, not {p!r}")
        out.append(int(p))
    if not out:
        raise Invalid("give at least one sector, e.g. 1,4")
    return out


def progression_list(text):
    out = [_number(p, "a multiplier", 0, False) for p in _pieces(text)]
    if not out:
        raise Invalid("give multipliers with at least one above 0, e.g. 1,1,2")
    return out


def positive_list(text):
    out = [positive(p) for p in _pieces(text)]
    if not out:
        raise Invalid("give at least one amount, e.g. 0.1")
    return out


class Joined(argparse.Action):
    """A list option given comma-separated (1,4), space-separated (1 4) or
    both: the pieces of every value, in order. Use with nargs="+" and a
    type that reads one value as a list."""

    def __call__(self, parser, namespace, values, option_string=None):
        joined = [x for v in values for x in v]
        if self.dest == "progression" and not any(joined):
            parser.error(f"argument {option_string}: give multipliers with at least one above 0, e.g. 1,1,2")
        setattr(namespace, self.dest, joined)


LISTS = "comma- or space-separated"

# A value that starts with a minus and holds a list ("-1,2"): argparse takes
# only plain negative numbers for values, and this for an unknown option.
_NEGATIVE_LIST = re.compile(r"^-\.?\d[\d.,;]*$")


def attach_negative_values(argv):
    """`--progression -1,2` as `--progression=-1,2`, so that the value is
    read (and judged) as a value instead of failing as a missing one."""
    out, options = [], True
    for token in argv:
        if (options and out and _NEGATIVE_LIST.match(token) and out[-1].startswith("--")
                and out[-1] != "--" and "=" not in out[-1]):
            out[-1] = f"{out[-1]}={token}"
            continue
        options = options and token != "--"
        out.append(token)
    return out


def existing_dir(text):
    if not os.path.isdir(text):
        raise Invalid(f"{text!r} is not a folder")
    return text


def _control(text):
    # Line breaks of every kind (\n, \r, \x85, \u2028...) and the other
    # control characters, which a header would carry or fold on.
    return next((c for c in text if unicodedata.category(c) in ("Cc", "Zl", "Zp")), None)


def header_text(text):
    """A value that goes into a mail header of the report: one line, no
    control characters (they would break the header or add new ones)."""
    found = _control(text)
    if found is not None:
        raise Invalid(f"{text!r} holds a control character ({found!r}); it goes into the report's mail "
                      "header, which takes one line of plain text")
    return text


def email_address(text):
    """One mailbox for the report ("name@example.com" or "Name <name@example.com>")."""
    from ..records.report import BadAddress, address
    header_text(text)
    try:
        return address(text)
    except BadAddress as exc:
        raise Invalid(str(exc))


@dataclass(frozen=True)
class Setting:
    flag: str        # its option on the command line
    kind: object     # reads the text, or raises Invalid
    words: str       # its name as the player reads it


# The player's money and report settings, by their option's name.
SETTINGS = {
    "base_unit": Setting("--base-unit", positive, "base unit"),
    "balance": Setting("--balance", positive, "balance"),
    "goal": Setting("--goal", non_negative, "goal"),
    "max_loss": Setting("--max-loss", non_negative, "max loss"),
    "casino": Setting("--casino", header_text, "casino"),
    "currency": Setting("--currency", header_text, "currency"),
    "to_addr": Setting("--to", email_address, "report address"),
}


def amounts_problem(base_unit, balance, goal, max_loss, progression, source=lambda option: "the command line"):
    """One line saying why these amounts together cannot be played (more
    than the table can hold), or None; the same check for every way in."""
    from ..casino import stakes
    return stakes.problem(base_unit, balance, goal, max_loss, progression, source)
