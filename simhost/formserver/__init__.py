"""The simulated host's form server: serves the host page and saves its form.

A person (or a browser test) opens the host page from a loopback address,
chooses a strategy and submits the form; the submission is written where the
strategy's live session reads it, `form_data.txt` in the `Dallvik_Roulette`
folder of APPDATA, as one JSON object holding every form field as text.

The server answers loopback clients only: it refuses to bind another address
unless told to, and refuses requests whose Host header is not a loopback name
or whose Origin names another site (see `checks`).
"""
from .body import FORM_TYPE, MAX_SUBMISSION, parse_submission
from .formfile import remove_stale_writes, write_form_data
from .handler import SUBMIT_PATH, FormRequestHandler
from .server import DEFAULT_PORT, CannotListen, FormServer, FormServerError, make_server

__all__ = ["FORM_TYPE", "MAX_SUBMISSION", "parse_submission", "remove_stale_writes", "write_form_data", "SUBMIT_PATH",
           "FormRequestHandler", "DEFAULT_PORT", "CannotListen", "FormServer", "FormServerError",
           "make_server"]
