"""The simulated host's form server: serves the host page and saves its form.

A person (or a browser test) opens the host page from a loopback address,
chooses a strategy and submits the form; the submission is written where the
strategy's live session reads it, `form_data.txt` in the `Dallvik_Roulette`
folder of APPDATA, as one JSON object holding every form field as text.

A field sent once is stored as its text; a field sent several times (a
multiple select, checkboxes of one name) is stored as the list of its texts in
the order sent, so nothing the user chose is lost.

The server answers loopback clients only: it refuses to bind another address
unless told to, and refuses requests whose Host header is not a loopback name,
so a page from elsewhere cannot reach it through DNS rebinding. A submission
whose Origin (or, without one, Referer) names another site is refused too, so
a page elsewhere cannot post the form through the user's browser.
"""
import argparse
import html
import ipaddress
import json
import mimetypes
import os
import socket
import stat
import sys
import tempfile
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SUBMIT_PATH = "/submit"
FORM_TYPE = "application/x-www-form-urlencoded"
MAX_SUBMISSION = 64 * 1024  # bytes; the form has a handful of short fields
DEFAULT_PORT = 8765
FOLDER_NAME = "Dallvik_Roulette"
FILE_NAME = "form_data.txt"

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


class FormServerError(Exception):
    """A server that cannot be set up as asked (address, folders)."""


class CannotListen(FormServerError):
    """The address was asked for rightly but cannot be had now (port in use, no permission)."""


def form_data_path(appdata):
    """The form data file inside the given application-data folder."""
    return os.path.join(os.path.join(appdata, FOLDER_NAME), FILE_NAME)


def parse_submission(body):
    """Fields of an urlencoded form body: text, or a list of texts if repeated.

    Raises ValueError for a body that is not UTF-8 or not urlencoded.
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


def write_form_data(path, fields):
    """Write the fields as one JSON document, replacing the file whole.

    The document goes to a temporary file beside the target first and is then
    moved over it, so a reader (a live session polling the file) never sees a
    half-written document and a failed write leaves the old one in place.
    ASCII escapes keep the file readable in whatever text encoding the
    platform's default is.
    """
    document = json.dumps(fields, ensure_ascii=True, indent=2) + "\n"
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, temp_path = tempfile.mkstemp(prefix=".form_data.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="\n") as stream:
            # The replacement keeps the permissions of the file it replaces; a
            # new file stays private to the user, who is also its only reader.
            try:
                os.chmod(temp_path, stat.S_IMODE(os.stat(path).st_mode))
            except FileNotFoundError:
                pass
            stream.write(document)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temp_path, path)
    except BaseException:
        try:
            os.unlink(temp_path)
        except OSError:
            pass
        raise


def is_loopback_address(host):
    """True for 'localhost' and literal loopback addresses (127.0.0.0/8, ::1)."""
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


def _is_length(text):
    return text.isascii() and text.isdigit()  # not "²" or other digits int() refuses


def _is_wildcard(address):
    try:
        return ipaddress.ip_address(address.strip("[]")).is_unspecified
    except ValueError:
        return False


def host_header_name(value):
    """The host name of a Host header, without port and brackets, lower case."""
    value = value.strip().lower()
    if value.startswith("["):
        end = value.find("]")
        return value[1:end] if end > 0 else value
    if value.count(":") == 1:
        value = value.split(":", 1)[0]
    return value.rstrip(".")


def is_loopback_name(name):
    """A host name that only ever means this machine."""
    return name == "localhost" or name.endswith(".localhost") or is_loopback_address(name)


class FormRequestHandler(BaseHTTPRequestHandler):
    server_version = "SimhostForm/1.0"
    timeout = 10  # a stalled client must not hold a thread forever

    # -- dispatch -------------------------------------------------------

    def do_GET(self):
        self._serve_file(send_body=True)

    def do_HEAD(self):
        self._serve_file(send_body=False)

    def do_POST(self):
        if not self._host_allowed():
            return
        path = self._request_path()
        if path != SUBMIT_PATH:
            self._refuse(HTTPStatus.NOT_FOUND, "Not the form's address.")
            return
        if not self._same_origin():
            self._refuse(HTTPStatus.FORBIDDEN, "Submissions are accepted from this server's own page only.")
            return
        self._accept_submission()

    def _not_allowed(self):
        if not self._host_allowed():
            return
        allowed = "POST" if self._request_path() == SUBMIT_PATH else "GET, HEAD"
        self._refuse(HTTPStatus.METHOD_NOT_ALLOWED, "Method not allowed.", allow=allowed)

    do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed

    # -- checks -----------------------------------------------------------

    def _request_path(self):
        return urllib.parse.urlsplit(self.path).path

    def _host_allowed(self):
        value = self.headers.get("Host")
        if not value:
            self._refuse(HTTPStatus.BAD_REQUEST, "Host header required.")
            return False
        name = host_header_name(value)
        if not (is_loopback_name(name) or name in self.server.allowed_hosts):
            self._refuse(HTTPStatus.FORBIDDEN, "This server answers local requests only.")
            return False
        return True

    def _same_origin(self):
        """False for a submission a browser sent from a page of another site.

        A page elsewhere can make the user's browser post to this server (a
        cross-site request forgery) and overwrite the saved settings; the
        Host check does not see that. Browsers name the sending page in
        Origin (or at least in Referer), so a submission naming another one
        is refused. One naming none comes from a program, not a page, and
        is accepted.
        """
        origin = self.headers.get("Origin")
        if origin is not None:
            return self._is_own_url(origin, whole=False)
        referer = self.headers.get("Referer")
        if referer is not None:
            return self._is_own_url(referer, whole=True)
        return True

    def _is_own_url(self, value, whole):
        """An http URL of this server: a loopback (or allowed) name and its port.

        An origin (`whole` false) is only scheme, host and port; "null", sent
        by sandboxed and opaque pages, is nobody's origin.
        """
        try:
            parts = urllib.parse.urlsplit(value.strip())
            port = parts.port or 80
        except ValueError:
            return False
        if parts.scheme != "http" or not parts.hostname:
            return False
        if not whole and (parts.path or parts.query or parts.fragment or "@" in parts.netloc):
            return False
        name = parts.hostname.rstrip(".")
        return (is_loopback_name(name) or name in self.server.allowed_hosts) and port == self.server.server_port

    def _refuse(self, status, message, allow=None):
        """Send an error page and close the connection, dropping any unread body."""
        self.close_connection = True
        body = f"<!DOCTYPE html>\n<title>{status.value} {status.phrase}</title>\n<p>{html.escape(message)}</p>\n"
        data = body.encode("utf-8")
        try:
            self.send_response(status)
            if allow:
                self.send_header("Allow", allow)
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
        declared = self.headers.get("Content-Length", "").strip()
        if self.command in ("GET", "HEAD") or not _is_length(declared):
            return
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
        if not _is_length(declared):
            self._refuse(HTTPStatus.BAD_REQUEST, "Content-Length is not a length.")
            return
        length = int(declared)
        if length > MAX_SUBMISSION:
            self._refuse(HTTPStatus.REQUEST_ENTITY_TOO_LARGE,
                         f"The submission is larger than {MAX_SUBMISSION} bytes.")
            return
        body = self.rfile.read(length)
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
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    # -- files of the host folder -------------------------------------------

    def _serve_file(self, send_body):
        if not self._host_allowed():
            return
        path = self._request_path()
        if path == SUBMIT_PATH:
            self._refuse(HTTPStatus.METHOD_NOT_ALLOWED, "The form is sent with POST.", allow="POST")
            return
        file_path = self._file_for(path)
        if file_path is None and path == "/favicon.ico":
            # Browsers ask for it unprompted; a host page without one is not broken.
            self.send_response(HTTPStatus.NO_CONTENT)
            self.end_headers()
            return
        if file_path is None:
            self._refuse(HTTPStatus.NOT_FOUND, "No such file.")
            return
        try:
            with open(file_path, "rb") as stream:
                data = stream.read()
        except OSError:
            self._refuse(HTTPStatus.NOT_FOUND, "No such file.")
            return
        content_type = mimetypes.guess_type(file_path)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type in ("application/javascript", "text/javascript"):
            content_type += "; charset=utf-8"
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")  # the installer patches these files in place
        self.end_headers()
        if send_body:
            self.wfile.write(data)

    def _file_for(self, url_path):
        """The file of the host folder that a URL path names, or None.

        Paths that leave the folder (dot segments, encoded separators,
        symbolic links pointing out of it) name nothing.
        """
        try:
            decoded = urllib.parse.unquote(url_path, errors="strict")
        except UnicodeDecodeError:
            return None
        if "\x00" in decoded or "\\" in decoded:
            return None
        parts = [part for part in decoded.split("/") if part]
        if any(part in (".", "..") for part in parts):
            return None
        if not parts:
            parts = ["index.html"]
        root = self.server.host_dir
        candidate = os.path.realpath(os.path.join(root, *parts))
        try:
            inside = os.path.commonpath([root, candidate]) == root
        except ValueError:  # another drive
            return None
        return candidate if inside and os.path.isfile(candidate) else None

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)


class FormServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, host_dir, form_data_path, allowed_hosts=(), quiet=False):
        self.host_dir = host_dir
        self.form_data_path = form_data_path
        self.allowed_hosts = frozenset(name.lower() for name in allowed_hosts)
        self.quiet = quiet
        super().__init__(address, FormRequestHandler)

    @property
    def url(self):
        host, port = self.server_address[:2]
        if ":" in host:
            host = f"[{host}]"
        return f"http://{host}:{port}/"


class _FormServer6(FormServer):
    address_family = socket.AF_INET6


def make_server(host_dir, appdata=None, bind="127.0.0.1", port=DEFAULT_PORT, allow_remote=False,
                allowed_hosts=(), quiet=False):
    """A form server for `host_dir`, saving to APPDATA's form data file.

    `appdata` defaults to the APPDATA environment variable. A `bind` address
    other than a loopback one is refused unless `allow_remote` is true; then
    that address (and `allowed_hosts`) are accepted in Host headers too.
    """
    if not os.path.isdir(host_dir):
        raise FormServerError(f"host folder not found: {host_dir}")
    if appdata is None:
        appdata = os.environ.get("APPDATA")
        if not appdata:
            raise FormServerError("APPDATA is not set: give the application-data folder explicitly")
    if not is_loopback_address(bind) and not allow_remote:
        raise FormServerError(f"refusing to listen on {bind}, which is not a loopback address "
                              "(allow it explicitly to serve other machines)")
    hosts = set(allowed_hosts)
    if allow_remote and not _is_wildcard(bind):
        hosts.add(bind.strip("[]"))
    cls = _FormServer6 if ":" in bind else FormServer
    try:
        return cls((bind.strip("[]"), port), os.path.realpath(host_dir),
                   os.path.abspath(form_data_path(appdata)), allowed_hosts=hosts, quiet=quiet)
    except OSError as error:
        raise CannotListen(f"cannot listen on {bind} port {port}: {error.strerror or error} "
                           "(port 0 picks a free one)") from error


# -- command line ---------------------------------------------------------------

def add_serve_command(subparsers):
    """Register `serve HOST_DIR` on a command line's subparsers."""
    parser = subparsers.add_parser(
        "serve", help="serve a host page and save its form as the strategy reads it",
        description="Serve the host page in HOST_DIR on a loopback address and write each submission "
                    f"of its form to {FOLDER_NAME}/{FILE_NAME} in the application-data folder, "
                    "where a live session of the strategy reads its settings.")
    add_serve_arguments(parser)
    return parser


def port(text, lowest=0):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
    if not lowest <= value <= 65535:
        raise argparse.ArgumentTypeError(f"a port is {lowest} to 65535, not {value}")
    return value


def add_serve_arguments(parser):
    parser.add_argument("host_dir", metavar="HOST_DIR", help="folder holding index.html, scripts.js, style.css")
    parser.add_argument("--port", type=port, default=DEFAULT_PORT,
                        help=f"port to listen on (default {DEFAULT_PORT}; 0 picks a free one)")
    parser.add_argument("--appdata", metavar="DIR",
                        help="application-data folder (default: the APPDATA environment variable)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--allow-remote", action="store_true",
                        help="allow listening on an address that other machines can reach")
    parser.add_argument("--allow-host", action="append", default=[], metavar="NAME",
                        help="with --allow-remote, a further host name to accept in requests")


def serve_command(args, parser, out):
    """`serve` of the command line: a set-up that cannot work is a usage error, a port in use a failure."""
    try:
        server = make_server(args.host_dir, appdata=args.appdata, bind=args.bind, port=args.port,
                             allow_remote=args.allow_remote, allowed_hosts=args.allow_host)
    except CannotListen as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
        return 1
    except FormServerError as error:
        parser.error(str(error))
    return serve_until_interrupted(server, out)


def serve_until_interrupted(server, out):
    with server:
        print(f"Serving {server.host_dir} at {server.url}", file=out, flush=True)
        print(f"Submissions are saved to {server.form_data_path}. Press Ctrl+C to stop.", file=out, flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            print("Stopped.", file=out, flush=True)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m simhost.formserver",
                                     description="Serve a host page and save its form as the strategy reads it.")
    add_serve_arguments(parser)
    return serve_command(parser.parse_args(argv), parser, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
