"""Reading a submitted form body."""
import urllib.parse

FORM_TYPE = "application/x-www-form-urlencoded"
MAX_SUBMISSION = 64 * 1024  # bytes; the form has a handful of short fields


def is_length(text):
    """A Content-Length value: ASCII digits only (not "²" or other digits int() takes)."""
    return text.isascii() and text.isdigit()


def parse_submission(body):
    """Fields of an urlencoded form body: text, or a list of texts if repeated.

    A field sent several times (a multiple select, checkboxes of one name) is
    kept as the list of its texts in the order sent, so nothing the user chose
    is lost. Raises ValueError for a body that is not UTF-8 or not urlencoded.
    """
    text = body.decode("utf-8")  # the page declares UTF-8, so the browser sends it
    fields = {}
    for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=bool(text),
                                              encoding="utf-8", errors="strict"):
        if name not in fields:
            fields[name] = value
        elif isinstance(fields[name], list):
            fields[name].append(value)
        else:
            fields[name] = [fields[name], value]
    return fields
