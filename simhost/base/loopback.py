"""Which addresses and host names only ever mean this machine.

One policy for everything that trusts "local": the form server's bind
address and Host/Origin checks, and the SMTP login over a plain connection.
"""
import ipaddress


def is_loopback_address(host):
    """True for 'localhost' and literal loopback addresses (127.0.0.0/8, ::1)."""
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


def is_loopback_name(name):
    """A host name that only ever means this machine: localhost, a name under
    .localhost, or a loopback address. A name that merely ends in "localhost"
    (evillocalhost) is somebody else's."""
    return name == "localhost" or name.endswith(".localhost") or is_loopback_address(name)


def is_wildcard(address):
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
