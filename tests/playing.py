"""A session's frozen values made from one set of keywords, as the tests
write them: the player's settings, the wiring and the host's script."""
import dataclasses

from simhost.session import session
from simhost.host.operations import Script

_SETTINGS = {f.name for f in dataclasses.fields(session.Settings)}
_WIRING = {f.name for f in dataclasses.fields(session.Wiring)}
_SCRIPT = {f.name for f in dataclasses.fields(Script)}


def split(**kw):
    """(settings, wiring, dict(script=..., odds=...)) for session.play / session.run."""
    odds = kw.pop("odds", None)
    unknown = set(kw) - _SETTINGS - _WIRING - _SCRIPT
    assert not unknown, f"not a session keyword: {unknown}"
    pick = lambda names: {k: v for k, v in kw.items() if k in names}
    script = pick(_SCRIPT)
    return (session.Settings(**pick(_SETTINGS)), session.Wiring(**pick(_WIRING)),
            dict(script=Script(**{k: tuple(v) for k, v in script.items()}), odds=odds))


def run(**kw):
    settings, wiring, extra = split(**kw)
    return session.run(settings, wiring, **extra)


def play(**kw):
    settings, wiring, extra = split(**kw)
    return session.play(settings, wiring, **extra)
