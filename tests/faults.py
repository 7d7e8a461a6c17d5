"""Making the k-th call of a run fail: through the log of the scripted host,
or through proxies of the file operations (`os`, `open`, the files opened).

A table of faults is then every k of a clean run, each with an ordinary error
and with an interruption.
"""
import errno
import types


class Fault:
    """Counts calls; the k-th raises a new `kind` (k None: none does; a set
    of k: each of those calls does, for a fault met on a path that another
    fault led to)."""

    def __init__(self, k=None, kind=None):
        self.ks = set() if k is None else {k} if isinstance(k, int) else set(k)
        self.kind, self.calls = kind, []

    def hit(self, name):
        self.calls.append(name)
        if len(self.calls) in self.ks:
            if issubclass(self.kind, OSError):
                raise self.kind(errno.EIO, f"injected at {name}")
            raise self.kind(f"injected at {name}")


class FaultyLog(list):
    """A host's log whose k-th entry raises as it is recorded: the k-th call
    made to the scripted host, its clock or its window fails."""

    def __init__(self, fault):
        super().__init__()
        self.fault = fault

    def append(self, entry):
        super().append(entry)
        self.fault.hit(entry[0])


class Proxy:
    """Stands for a module or file: every call of its callables counts as one
    call of the run, and what `open` returns is proxied in turn."""

    def __init__(self, target, fault, name):
        self._target, self._fault, self._name = target, fault, name

    def __getattr__(self, attr):
        value = getattr(self._target, attr)
        name = f"{self._name}.{attr}"
        if isinstance(value, types.ModuleType):
            return Proxy(value, self._fault, name)
        if callable(value) and not isinstance(value, type):
            return counted(value, self._fault, name)
        return value

    def __iter__(self):
        self._fault.hit(f"{self._name}.__iter__")
        return iter(self._target)


def counted(fn, fault, name):
    def call(*args, **kwargs):
        fault.hit(name)
        result = fn(*args, **kwargs)
        # Files are proxied so that their reads, writes and closes count too.
        return Proxy(result, fault, name) if hasattr(result, "readable") else result
    call.__name__ = name
    return call
