"""rich, imported so that the interpreter's global random generator is left
as it was: rich seeds an id counter from it at import, and the commands
promise a caller's seeded `random` untouched."""
import random
import sys


def load():
    if "rich.style" not in sys.modules:
        state = random.getstate()
        try:
            import rich.style  # noqa: F401
        finally:
            random.setstate(state)
