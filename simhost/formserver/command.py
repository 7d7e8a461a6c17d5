"""The form server's own command line: its arguments and its run, shared by
`orvanta serve` and `python -m simhost.formserver`."""
import sys

from ..session import argtypes
from ..base.locations import FORM_FILE, FORM_FOLDER
from . import DEFAULT_PORT, CannotListen, FormServerError, make_server, remove_stale_writes

DESCRIPTION = ("Serve the host page in HOST_DIR on a loopback address and write each submission "
               f"of its form to {FORM_FOLDER}/{FORM_FILE} in the application-data folder, "
               "where a live session of the strategy reads its settings.")


def add_arguments(parser):
    parser.add_argument("host_dir", metavar="HOST_DIR", help="folder holding index.html, scripts.js, style.css")
    parser.add_argument("--port", type=argtypes.port, default=DEFAULT_PORT,
                        help=f"port to listen on (default {DEFAULT_PORT}; 0 picks a free one)")
    parser.add_argument("--appdata", metavar="DIR",
                        help="application-data folder (default: the APPDATA environment variable)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--allow-remote", action="store_true",
                        help="allow listening on an address that other machines can reach")
    parser.add_argument("--allow-host", action="append", default=[], metavar="NAME",
                        help="with --allow-remote, a further host name to accept in requests")


def run(args, parser, out):
    """A set-up that cannot work is a usage error, a port in use a failure."""
    try:
        server = make_server(args.host_dir, appdata=args.appdata, bind=args.bind, port=args.port,
                             allow_remote=args.allow_remote, allowed_hosts=args.allow_host)
    except CannotListen as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
        return 1
    except FormServerError as error:
        parser.error(str(error))
    with server:
        # What writes killed more than a day ago left beside the form.
        remove_stale_writes(server.form_data_path)
        print(f"Serving {server.host_dir} at {server.url}", file=out, flush=True)
        print(f"Submissions are saved to {server.form_data_path}. Press Ctrl+C to stop.", file=out, flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            # Stopped by the player, as every command stopped with Ctrl+C: exit code 130.
            print("Stopped.", file=out, flush=True)
            return 130
    return 0
