"""Which requests the form server answers: loopback Host, own Origin, single headers.

The Host check keeps a page from elsewhere from reaching the server through
DNS rebinding; the Origin (or, without one, Referer) check keeps a page
elsewhere from posting the form through the user's browser.
"""
import urllib.parse

from ..base.loopback import host_header_name, is_loopback_name

# Headers the checks read one value of. A request carrying one of them twice
# is refused even when the copies agree: no browser sends that, and a server
# and whatever stands in front of it could otherwise each read another copy.
SINGLE_HEADERS = ("Host", "Content-Length", "Origin", "Referer")


def repeated_header(headers):
    """The first of SINGLE_HEADERS the request carries more than once, or None."""
    for name in SINGLE_HEADERS:
        if len(headers.get_all(name, ())) > 1:
            return name
    return None


def known_name(name, allowed_hosts):
    return is_loopback_name(name) or name in allowed_hosts


def host_problem(headers, allowed_hosts):
    """Why the Host header is not acceptable, as (status, message), or None."""
    value = headers.get("Host")
    if not value:
        return 400, "Host header required."
    if not known_name(host_header_name(value), allowed_hosts):
        return 403, "This server answers local requests only."
    return None


def same_origin(headers, allowed_hosts, port):
    """False for a submission a browser sent from a page of another site.

    Browsers name the sending page in Origin (or at least in Referer), so a
    submission naming another one is refused. One naming none comes from a
    program, not a page, and is accepted.
    """
    origin = headers.get("Origin")
    if origin is not None:
        return own_url(origin, False, allowed_hosts, port)
    referer = headers.get("Referer")
    if referer is not None:
        return own_url(referer, True, allowed_hosts, port)
    return True


def own_url(value, whole, allowed_hosts, port):
    """An http URL of this server: a loopback (or allowed) name and its port.

    An origin (`whole` false) is only scheme, host and port; "null", sent by
    sandboxed and opaque pages, is nobody's origin.
    """
    try:
        parts = urllib.parse.urlsplit(value.strip())
        url_port = parts.port or 80
    except ValueError:
        return False
    if parts.scheme != "http" or not parts.hostname:
        return False
    if not whole and (parts.path or parts.query or parts.fragment or "@" in parts.netloc):
        return False
    return known_name(parts.hostname.rstrip("."), allowed_hosts) and url_port == port
