"""The form server's requests: the host folder's files by GET, the form by
POST, the exact odds of settings by GET /odds, the best settings for the
money entered by GET /tune."""
import html
import json
import urllib.parse
from http import HTTPStatus
from http.server import SimpleHTTPRequestHandler

from ..form import lock as formlock
from . import checks, odds_endpoint as odds, static, tune_endpoint as tune
from .body import FORM_TYPE, MAX_SUBMISSION, is_length, parse_submission
from .formfile import write_form_data

SUBMIT_PATH = "/submit"

# What a refused client may still be sending is read and dropped, up to this
# much, so that it gets to read the refusal instead of a reset connection.
_DRAIN_LIMIT = 1024 * 1024
_DRAIN_SECONDS = 1.0

_SAVED_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="utf-8">
    <title>Settings saved</title>
    <link rel="stylesheet" href="style.css">
</head>
<body>
    <main class="page">
        <header class="page-header">
            <h1>Settings saved</h1>
            <p>The bot reads them when its next session starts.</p>
        </header>
        <section class="card">
            <p>The settings were saved to:</p>
            <p class="saved-path">{path}</p>
            <p><a href="/">Back to the form</a></p>
        </section>
    </main>
</body>
</html>
"""


class FormRequestHandler(SimpleHTTPRequestHandler):
    """Made with `directory=` the host folder (a real path) by the server."""

    server_version = "SimhostForm/1.0"
    timeout = 10  # a stalled client must not hold a thread forever
    _body_read = False

    # -- dispatch -------------------------------------------------------

    def do_GET(self):
        if not self._answerable():
            return
        if self._request_path() == odds.ODDS_PATH:
            self._answer_odds()
        elif self._request_path() == tune.TUNE_PATH:
            self._answer_tune()
        elif self._file_exists():
            super().do_GET()

    def do_HEAD(self):
        if self._answerable() and self._file_exists():
            super().do_HEAD()

    def do_POST(self):
        self._body_read = False
        if not self._answerable():
            return
        if self._request_path() != SUBMIT_PATH:
            self._refuse(HTTPStatus.NOT_FOUND, "Not the form's address.")
            return
        if not checks.same_origin(self.headers, self.server.allowed_hosts, self.server.server_port):
            self._refuse(HTTPStatus.FORBIDDEN, "Submissions are accepted from this server's own page only.")
            return
        self._accept_submission()

    def _not_allowed(self):
        if not self._answerable():
            return
        allowed = "POST" if self._request_path() == SUBMIT_PATH else "GET, HEAD"
        self._refuse(HTTPStatus.METHOD_NOT_ALLOWED, "Method not allowed.", allow=allowed)

    do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed

    # -- checks -----------------------------------------------------------

    def _request_path(self):
        return urllib.parse.urlsplit(self.path).path

    def _answerable(self):
        """Refuses (and returns False) a request with a repeated single header or a foreign Host."""
        repeated = checks.repeated_header(self.headers)
        if repeated:
            self._refuse(HTTPStatus.BAD_REQUEST, f"The {repeated} header is given more than once.")
            return False
        problem = checks.host_problem(self.headers, self.server.allowed_hosts)
        if problem:
            self._refuse(HTTPStatus(problem[0]), problem[1])
            return False
        return True

    def _file_exists(self):
        """Refuses what the host folder's files cannot answer; True when one can."""
        path = self._request_path()
        if path == SUBMIT_PATH:
            self._refuse(HTTPStatus.METHOD_NOT_ALLOWED, "The form is sent with POST.", allow="POST")
            return False
        if static.file_for(self.directory, path) is not None:
            return True
        if path == "/favicon.ico":
            # Browsers ask for it unprompted; a host page without one is not broken.
            self.send_response(HTTPStatus.NO_CONTENT)
            self.end_headers()
        else:
            self._refuse(HTTPStatus.NOT_FOUND, "No such file.")
        return False

    # -- the standard file handler, kept to the checked files ----------------

    def list_directory(self, path):
        self._refuse(HTTPStatus.NOT_FOUND, "No such file.")
        return None

    def guess_type(self, path):
        kind = super().guess_type(path)
        if kind.startswith("text/") or kind == "application/javascript":
            kind += "; charset=utf-8"
        return kind

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")  # the installer patches these files in place
        super().end_headers()

    # -- refusals -----------------------------------------------------------

    def _refuse(self, status, message, allow=None, retry_after=None):
        """Send an error page and close the connection, dropping any unread body."""
        self.close_connection = True
        body = f"<!DOCTYPE html>\n<title>{status.value} {status.phrase}</title>\n<p>{html.escape(message)}</p>\n"
        data = body.encode("utf-8")
        try:
            self.send_response(status)
            if allow:
                self.send_header("Allow", allow)
            if retry_after is not None:
                self.send_header("Retry-After", str(retry_after))
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            return  # the client has gone: nobody left to tell
        self._drain()

    def _drain(self):
        declared = (self.headers.get("Content-Length") or "").strip()
        if self.command in ("GET", "HEAD") or self._body_read or not is_length(declared):
            return      # a body already read leaves nothing to wait for
        remaining = min(int(declared), _DRAIN_LIMIT)
        try:
            self.connection.settimeout(_DRAIN_SECONDS)
            while remaining > 0:
                chunk = self.rfile.read1(min(remaining, 65536))
                if not chunk:
                    break
                remaining -= len(chunk)
        except OSError:
            pass

    # -- the odds ---------------------------------------------------------

    def _answer_odds(self):
        self._answer_solved(self.server.solvers.answer, "The odds are answered to this server's own page only.",
                            "The odds are being worked out for other settings; asking again shortly.")

    def _answer_tune(self):
        self._answer_solved(lambda query: tune.answer(self.server.solvers, query),
                            "The best settings are answered to this server's own page only.",
                            "Other settings are being worked out; asking again shortly.")

    def _answer_solved(self, answer, foreign, busy):
        """A question for the solvers, as JSON: 403 to another page, 400 naming
        a bad field, 503 with Retry-After while every solver is taken."""
        if not checks.same_origin(self.headers, self.server.allowed_hosts, self.server.server_port):
            self._send_json(HTTPStatus.FORBIDDEN, {"error": foreign})
            return
        try:
            result = answer(urllib.parse.urlsplit(self.path).query)
        except odds.BadQuery as exc:
            self._send_json(HTTPStatus.BAD_REQUEST, {"error": str(exc), "field": exc.field})
            return
        except odds.Failed as exc:
            self._send_json(HTTPStatus.INTERNAL_SERVER_ERROR, {"error": str(exc)[:1].upper() + str(exc)[1:] + "."})
            return
        except odds.Busy:
            self._send_json(HTTPStatus.SERVICE_UNAVAILABLE, {"error": busy}, retry_after=odds.RETRY_AFTER)
            return
        self._send_json(HTTPStatus.OK, result)

    def _send_json(self, status, value, retry_after=None):
        data = json.dumps(value, allow_nan=False).encode("utf-8")
        try:
            self.send_response(status)
            if retry_after is not None:
                self.send_header("Retry-After", str(retry_after))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the page asked again and dropped this answer

    # -- the form ---------------------------------------------------------

    def _accept_submission(self):
        media_type = self.headers.get("Content-Type", "").split(";", 1)[0].strip().lower()
        if media_type != FORM_TYPE:
            self._refuse(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, f"The form is sent as {FORM_TYPE}.")
            return
        declared = self.headers.get("Content-Length")
        if declared is None or "Transfer-Encoding" in self.headers:
            # A body of unknown size is not read: its size must be checked first.
            self._refuse(HTTPStatus.LENGTH_REQUIRED, "Content-Length required.")
            return
        declared = declared.strip()
        if not is_length(declared):
            self._refuse(HTTPStatus.BAD_REQUEST, "Content-Length is not a length.")
            return
        length = int(declared)
        if length > MAX_SUBMISSION:
            self._refuse(HTTPStatus.REQUEST_ENTITY_TOO_LARGE,
                         f"The submission is larger than {MAX_SUBMISSION} bytes.")
            return
        body = self.rfile.read(length)
        self._body_read = True
        if len(body) != length:
            self._refuse(HTTPStatus.BAD_REQUEST, "The submission ended early.")
            return
        try:
            fields = parse_submission(body)
        except ValueError:
            self._refuse(HTTPStatus.BAD_REQUEST, "The submission is not a readable form.")
            return
        try:
            write_form_data(self.server.form_data_path, fields)
        except formlock.Busy:
            self._refuse(HTTPStatus.SERVICE_UNAVAILABLE, "A session is still reading the last settings; "
                         "send the form again in a moment.", retry_after=5)
            return
        except OSError as error:
            self.log_error("could not save the form data: %s", error)
            self._refuse(HTTPStatus.INTERNAL_SERVER_ERROR, f"The settings could not be saved: {error}")
            return
        self._send_page(HTTPStatus.OK, _SAVED_PAGE.format(path=html.escape(self.server.form_data_path)))

    def _send_page(self, status, text):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)
