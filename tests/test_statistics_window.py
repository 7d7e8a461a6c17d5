"""The statistics window: points, stakes, its hand-over at run() and what it draws."""
from matplotlib.figure import Figure

from simhost.host import livegraph


def window(**kw):
    ran = []
    opts = livegraph.GraphOptions(goal=20, max_loss=50, currency="EUR", on_run=ran.append, **kw)
    module = livegraph.make_module(opts)
    w = module.LiveGraph("Live Stats", "Orvanta (Multi-Sector)", "assets/Rotamo_logo.ico", 100.0)
    spins, balances = [], []
    for x, y, stake in [(0, 100.0, 0.0), (1, 100.0, 1.3), (2, 98.7, 1.3), (3, 101.0, 0.0)]:
        spins.append(x); balances.append(y)
        w.update_graph("Orvanta (Multi-Sector)", spins, balances, stake)
        w.keep_alive()
    spins.append(4); balances.append(101.0)
    w.update_graph("Orvanta (Multi-Sector)", spins, balances, 0)
    return w, ran


def test_run_hands_the_window_over_and_it_draws_its_limits_and_bets():
    w, ran = window()
    assert w.stakes == [0.0, 1.3, 1.3, 0.0, 0]
    assert ran == []
    w.run()
    assert ran == [w]
    f = w.frame()
    assert (f.spins, f.stakes, f.goal, f.max_loss, f.title) == (
        [0, 1, 2, 3, 4], [0.0, 1.3, 1.3, 0.0, 0], 20, 50, "Live Stats: Orvanta (Multi-Sector)")
    top, bottom = w.draw(Figure()).axes
    labels = [l.get_label() for l in top.get_lines()]
    assert "goal line 120.00" in labels and "loss floor 50.00" in labels
    assert top.get_ylabel() == "Balance (EUR)" and bottom.get_xlabel() == "Spin"
    # Spin 2's bet lost (98.7 < 100), spin 3's won (101 > 98.7): one marker each.
    markers = {c.get_label(): len(c.get_offsets()) for c in top.collections}
    assert markers == {"bet won (1)": 1, "bet lost (1)": 1}


def test_no_window_opens_without_a_display(monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    w = livegraph.make_module(livegraph.GraphOptions(show=True)).LiveGraph("t", "l", "i", 10)
    w.update_graph("l", [0], [10], 0)
    w.run()
    assert w._screen is None
