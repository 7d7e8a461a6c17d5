"""The statistics window: points, stakes, its hand-over at run() and its picture."""
from matplotlib.figure import Figure

from simhost import livegraph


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


def test_run_hands_the_window_over_and_its_picture_shows_limits_and_bets(tmp_path):
    w, ran = window()
    assert w.stakes == [0.0, 1.3, 1.3, 0.0, 0]
    assert ran == []
    w.run()
    assert ran == [w]
    path = w.save_picture(tmp_path / "g" / "s.png")
    with open(path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    top, bottom = w.draw(Figure()).axes
    labels = [l.get_label() for l in top.get_lines()]
    assert "goal line 120.00" in labels and "loss floor 50.00" in labels
    assert top.get_ylabel() == "Balance (EUR)" and bottom.get_xlabel() == "Spin"
    # Spin 1's bet lost (98.7 < 100), spin 2's won (101 > 98.7): one marker each.
    markers = {c.get_label(): len(c.get_offsets()) for c in top.collections}
    assert markers == {"bet, won": 1, "bet, lost": 1}
    assert [p.get_height() for p in bottom.patches] == [1.3, 1.3]


def test_the_table_line_is_drawn_only_where_the_books_differ():
    w, _ = window()
    label = "table's settled balance"
    same = ([0, 1, 2, 3, 4], [100.0, 100.0, 98.7, 101.0, 101.0])
    other = ([0, 1, 2, 3, 4], [100.0, 100.0, 100.9, 103.2, 103.2])
    assert label not in [l.get_label() for l in w.draw(Figure(), table_series=same).axes[0].get_lines()]
    assert label in [l.get_label() for l in w.draw(Figure(), table_series=other).axes[0].get_lines()]


def test_no_window_opens_without_a_display(monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    w = livegraph.make_module(livegraph.GraphOptions(show=True)).LiveGraph("t", "l", "i", 10)
    w.update_graph("l", [0], [10], 0)
    w.run()
    assert w._screen is None
