"""Importing the strategy module against the simulated host.

Orvanta binds `Rotamo` and `Live_Graph` when it is first imported and looks
every name up again in its namespace at the moment of use, so the simulated
host is registered for the import and then set in the namespace for each
session, and the previous values are put back afterwards.
"""
import contextlib
import importlib
import sys
import types


class EngineMissing(RuntimeError):
    pass


def _placeholder(name):
    return types.ModuleType(name, "placeholder until a session installs its own")


def load():
    """The Orvanta module, imported with simulated host modules if need be."""
    if "Orvanta" in sys.modules:
        return sys.modules["Orvanta"]
    added = [n for n in ("Rotamo", "Live_Graph") if n not in sys.modules]
    for name in added:
        sys.modules[name] = _placeholder(name)
    try:
        return importlib.import_module("Orvanta")
    except ImportError as exc:
        raise EngineMissing(f"the Orvanta module is not installed ({exc}); run `make install`") from exc
    finally:
        for name in added:
            sys.modules.pop(name, None)


@contextlib.contextmanager
def patched(orvanta, **names):
    """Set names in Orvanta's namespace (and host modules in sys.modules) for a while."""
    missing = object()
    before = {k: getattr(orvanta, k, missing) for k in names}
    host_before = {k: sys.modules.get(k, missing) for k in ("Rotamo", "Live_Graph") if k in names}
    try:
        for k, v in names.items():
            setattr(orvanta, k, v)
            if k in host_before:
                sys.modules[k] = v
        yield orvanta
    finally:
        for k, v in before.items():
            if v is missing:
                delattr(orvanta, k)
            else:
                setattr(orvanta, k, v)
        for k, v in host_before.items():
            if v is missing:
                sys.modules.pop(k, None)
            else:
                sys.modules[k] = v

