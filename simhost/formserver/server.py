"""Making a form server for a host folder, listening on loopback only unless told."""
import functools
import os
import socket
import sys
from http.server import ThreadingHTTPServer

from ..base.locations import appdata_folder, form_data_path
from ..base.loopback import is_loopback_address, is_wildcard
from . import odds_endpoint as odds
from .handler import FormRequestHandler

DEFAULT_PORT = 8765


class FormServerError(Exception):
    """A server that cannot be set up as asked (address, folders)."""


class CannotListen(FormServerError):
    """The address was asked for rightly but cannot be had now (port in use, no permission)."""


class FormServer(ThreadingHTTPServer):
    daemon_threads = True
    # Connections waiting to be accepted: with the standard 5, a burst of
    # questions from the page fills the queue and the form's own request
    # waits a second for its connection to be retried.
    request_queue_size = 128

    def __init__(self, address, host_dir, form_data_path, allowed_hosts=(), quiet=False):
        self.host_dir = host_dir
        self.form_data_path = form_data_path
        self.allowed_hosts = frozenset(name.lower() for name in allowed_hosts)
        self.quiet = quiet
        self.solvers = odds.Solvers()
        super().__init__(address, functools.partial(FormRequestHandler, directory=host_dir))

    def server_close(self):
        super().server_close()
        self.solvers.close()

    @property
    def url(self):
        host, port = self.server_address[:2]
        if ":" in host:
            host = f"[{host}]"
        return f"http://{host}:{port}/"

    def handle_error(self, request, client_address):
        # A browser that closes a tab or a client that resets mid-answer is
        # not a fault of the server: one line at most, no traceback.
        if isinstance(sys.exception(), ConnectionError):
            if not self.quiet:
                print(f"{client_address[0]}: the client closed the connection", file=sys.stderr)
            return
        super().handle_error(request, client_address)


class _FormServer6(FormServer):
    address_family = socket.AF_INET6


def make_server(host_dir, appdata=None, bind="127.0.0.1", port=DEFAULT_PORT, allow_remote=False,
                allowed_hosts=(), quiet=False):
    """A form server for `host_dir`, saving to APPDATA's form data file.

    `appdata` defaults to the APPDATA environment variable. A `bind` address
    other than a loopback one is refused unless `allow_remote` is true; then
    that address (and `allowed_hosts`) are accepted in Host headers too.

    The odds are worked out in processes started as the standard library's
    multiprocessing starts them: a script that makes a server keeps its own
    work under `if __name__ == "__main__":`.
    """
    if not os.path.isdir(host_dir):
        raise FormServerError(f"host folder not found: {host_dir}")
    appdata = appdata_folder(appdata)
    if appdata is None:
        raise FormServerError("APPDATA is not set: give the application-data folder with --appdata DIR")
    if not is_loopback_address(bind) and not allow_remote:
        raise FormServerError(f"refusing to listen on {bind}, which is not a loopback address "
                              "(allow it explicitly to serve other machines)")
    hosts = set(allowed_hosts)
    if allow_remote and not is_wildcard(bind):
        hosts.add(bind.strip("[]"))
    cls = _FormServer6 if ":" in bind else FormServer
    try:
        return cls((bind.strip("[]"), port), os.path.realpath(host_dir),
                   form_data_path(appdata), allowed_hosts=hosts, quiet=quiet)
    except OSError as error:
        raise CannotListen(f"cannot listen on {bind} port {port}: {error.strerror or error} "
                           "(port 0 picks a free one)") from error
