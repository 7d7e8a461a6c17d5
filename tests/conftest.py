import contextlib
import io
import sys
import types

import pytest
from hypothesis import HealthCheck, settings

from fakehost import FakeClock, FakeHost, fake_live_graph

# The host modules must exist before Orvanta is imported; tests then swap
# in scripted ones through the module's namespace.
sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402

# Property tests check answers, never speed: the per-example deadline and the
# slow-generation check would fail them on a loaded machine or under the
# sanitizers.
settings.register_profile("orvanta", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("orvanta")


@pytest.fixture
def orv():
    return Orvanta


@pytest.fixture(scope="session")
def inst(tmp_path_factory):
    """The installer module, its import-time run pointed at an empty folder."""
    if "Add_strategy_Orvanta" not in sys.modules:
        sys._MEIPASS = str(tmp_path_factory.mktemp("no_host"))
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                import Add_strategy_Orvanta  # noqa: F401
        finally:
            del sys._MEIPASS
    return sys.modules["Add_strategy_Orvanta"]


@pytest.fixture
def log():
    return []


@pytest.fixture
def host(monkeypatch, log):
    """A scripted Rotamo, Live_Graph and clock installed in Orvanta's namespace."""
    fake = FakeHost(log)
    clock = FakeClock(log)
    monkeypatch.setattr(Orvanta, "Rotamo", fake.module)
    monkeypatch.setattr(Orvanta, "Live_Graph", fake_live_graph(log))
    monkeypatch.setattr(Orvanta, "time", clock.as_module())
    fake.clock = clock
    return fake
