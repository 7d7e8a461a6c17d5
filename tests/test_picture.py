"""The session picture: bets where they settled, a layout for every length,
the outcome and the settings in the title area, and a file never half written."""
import io
import os
import random

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from matplotlib.figure import Figure
from PIL import Image

import playing
from simhost.records import picture


def series(bets, seed=1, watch_every=0):
    """A session's graph points as the strategy leaves them: a point before every
    pass (with that pass's stake), one more at the end with stake 0."""
    rng = random.Random(seed)
    spins, balances, stakes = [], [], []
    balance, x = 100.0, 0
    for k in range(bets):
        if watch_every and k % watch_every == 0:
            spins.append(x); balances.append(balance); stakes.append(0.0)
            x += 1
        stake = rng.choice([0.13, 0.26, 0.39])
        spins.append(x); balances.append(balance); stakes.append(stake)
        balance = round(balance - stake + (stake / 13 * 36 if rng.random() < 11 / 37 else 0), 2)
        x += 1
    spins.append(x); balances.append(balance); stakes.append(0)
    return spins, balances, stakes


def frame(spins, balances, stakes, **kw):
    kw.setdefault("headline", "Won — the balance 121.60 reached the goal line 120.00")
    return picture.Frame(spins, balances, stakes, 100.0, 20.0, 50.0, "EUR", title="Orvanta at table speed",
                         settings="sectors [1, 4], progression [1.0, 2.0], wait 3, base unit 0.20", **kw)


def texts(fig):
    return [t.get_text() for t in fig.texts] + [t.get_text() for ax in fig.axes for t in ax.texts]


def test_a_bet_is_marked_at_the_balance_after_its_spin():
    spins, balances, stakes = [0, 1, 2, 3, 4], [100.0, 100.0, 98.7, 101.0, 101.0], [0.0, 1.3, 1.3, 0.0, 0]
    bets = picture.bets_of(spins, balances, stakes)
    assert bets.x.tolist() == [2, 3]                     # the bets of points 1 and 2 settle on spins 2 and 3
    assert bets.after.tolist() == [98.7, 101.0] and bets.won.tolist() == [False, True]
    top, bottom = picture.draw(Figure(), frame(spins, balances, stakes)).axes
    marks = {c.get_label(): c.get_offsets().tolist() for c in top.collections}
    assert marks == {"bet lost (1)": [[2, 98.7]], "bet won (1)": [[3, 101.0]]}
    assert [(p.get_x() + p.get_width() / 2, p.get_height()) for p in bottom.patches] == [(2, 1.3), (3, 1.3)]


@pytest.mark.parametrize("spins, balances", [([0], [100.0]), ([0, 6], [100.0, 100.0])])
def test_a_session_without_bets_says_so_between_its_limits(spins, balances):
    fig = picture.draw(Figure(), frame(spins, balances, [0] * len(spins), headline=
                       "Tied — no bet was placed: the first stake 13,000.00 (1,000.00 per number) "
                       "is above the table's limit of 100.00 per number"))
    (ax,) = fig.axes
    shown = texts(fig)
    assert "No bets were placed" in shown
    assert ("no spin was played" if spins[-1] == 0 else "6 spins watched") in shown
    low, high = ax.get_ylim()
    assert low < 50 and high > 120                       # the floor and the goal line are in view
    assert "Tied" in shown and any("13,000.00" in t for t in shown)


def test_a_long_session_counts_its_bets_per_bin_and_draws_its_stakes_per_bin():
    spins, balances, stakes = series(2000, watch_every=3)
    fig = picture.draw(Figure(), frame(spins, balances, stakes))
    top, counts, stake_axes = fig.axes
    assert not [c for c in top.collections if c.get_label().startswith("bet")]   # no marker per bet
    bets = picture.bets_of(spins, balances, stakes)
    heights = [p.get_height() for p in counts.patches]
    assert sum(h for h in heights if h > 0) == bets.won.sum()
    assert -sum(h for h in heights if h < 0) == (~bets.won).sum()
    assert len(counts.patches) <= 2 * picture.BINS
    width = counts.patches[0].get_width() / 0.9
    assert counts.get_ylabel() == f"Bets per\n{width:,.0f} spins" and str(int(width))[0] in "125"
    (average,) = stake_axes.get_lines()
    assert max(average.get_ydata()) <= 0.39 and min(average.get_ydata()) >= 0.13


def test_the_title_area_holds_the_outcome_its_reason_and_the_settings():
    fig = picture.draw(Figure(), frame(*series(30)))
    shown = texts(fig)
    assert shown[:4] == ["Orvanta at table speed", "Won", "the balance 121.60 reached the goal line 120.00",
                         "sectors [1, 4], progression [1.0, 2.0], wait 3, base unit 0.20"]


def test_the_tables_balance_is_drawn_only_where_the_books_differ():
    spins, balances, stakes = [0, 1, 2, 3, 4], [100.0, 100.0, 98.7, 101.0, 101.0], [0.0, 1.3, 1.3, 0.0, 0]
    same = ([0, 1, 2, 3, 4], [100.0, 100.0, 98.7, 101.0, 101.0])
    other = ([0, 1, 2, 3, 4], [100.0, 100.0, 100.9, 103.2, 103.2])

    def lines(books):
        top = picture.draw(Figure(), frame(spins, balances, stakes, table_series=books)).axes[0]
        return [line.get_label() for line in top.get_lines()]
    assert "table's balance" not in lines(same) and "table's balance" in lines(other)


def test_the_picture_replaces_the_old_one_whole_or_not_at_all(tmp_path, monkeypatch):
    path = tmp_path / "graphs" / "session-1.png"
    assert picture.write_png(path, frame(*series(30))) == str(path)
    with open(path, "rb") as f:
        first = f.read()
    assert first[:8] == b"\x89PNG\r\n\x1a\n"

    def broken(self, *a, **kw):
        raise OSError("disk full")
    monkeypatch.setattr(Figure, "savefig", broken)
    with pytest.raises(OSError, match="disk full"):
        picture.write_png(path, frame(*series(40)))
    assert os.listdir(path.parent) == ["session-1.png"]
    with open(path, "rb") as f:
        assert f.read() == first


def test_stakes_that_round_to_nothing_read_the_same_in_the_summary_and_the_picture(tmp_path):
    from simhost.session import session
    from simhost.cli import summary
    result, written = playing.run(data_dir=str(tmp_path), base_unit=1e-9, goal=1000.0, max_spins=150,
                                   sectors=[1, 4], seed=5)
    bets = result.plans.settled(result.table.spins)
    assert bets > 0 and not result.bet_rounds()          # booked, but the table never held a chip
    said = summary.describe(result, written)
    assert f"bets of 0.00 were booked on {bets:,} and no chips were laid" in said
    shown = texts(picture.draw(Figure(), session.frame(result, result.window)))
    assert "No chips were laid" in shown and "No bets were placed" not in shown
    assert f"bets of 0.00 were booked on {bets:,} of 150 spins: every stake rounds to 0.00" in shown


@pytest.mark.skipif(os.name != "posix", reason="POSIX file modes")
@pytest.mark.parametrize("umask", [0o022, 0o077])
def test_a_sessions_picture_has_the_mode_of_its_other_files(tmp_path, umask):
    before = os.umask(umask)
    try:
        _, written = playing.run(data_dir=str(tmp_path), goal=2.0, seed=3)
    finally:
        os.umask(before)
    modes = {name: os.stat(path).st_mode & 0o777
             for name, path in (("picture", written.png_path), ("report", written.delivery.where),
                                ("database", written.db_path))}
    assert modes == dict.fromkeys(modes, 0o666 & ~umask)


# --- a long line thinned to the plot's pixel columns ----------------------------
@settings(max_examples=200, deadline=None)
@given(st.lists(st.tuples(st.integers(0, 3), st.integers(-40, 40)), min_size=1, max_size=400),
       st.integers(1, 30))
def test_a_thinned_line_keeps_each_columns_first_last_lowest_and_highest_point(moves, columns):
    # x never goes back (several points may share a spin), the balance moves in cents
    x = np.cumsum([dx for dx, _ in moves]).astype(float)
    y = 100 + np.cumsum([dy for _, dy in moves]) / 100
    right = float(x[-1]) * 1.02 + 0.5
    kx, ky = picture._for_columns(list(x), list(y), right, columns)
    kx, ky = np.asarray(kx, float), np.asarray(ky, float)
    if len(x) <= 4 * columns:
        assert kx.tolist() == x.tolist() and ky.tolist() == y.tolist()
        return
    column = np.floor(x * columns / right)
    kept_column = np.floor(kx * columns / right)
    assert np.all(np.diff(kx) >= 0) and len(kx) <= 4 * len(set(column))
    for c in set(column):
        mine, kept = y[column == c], ky[kept_column == c]
        assert (kept[0], kept[-1], kept.min(), kept.max()) == (mine[0], mine[-1], mine.min(), mine.max())
    # every kept point is a point of the line, in the line's order
    at = {}
    for i, pt in enumerate(zip(x, y)):
        at.setdefault(pt, []).append(i)
    order = [min(i for i in at[pt]) for pt in zip(kx, ky)]
    assert order == sorted(order)


@pytest.mark.parametrize("spins, balances", [
    ([0, 1, None, 3] * 5000, [100.0] * 20000),         # a point that is no number
    (list(range(20000))[::-1], [100.0] * 20000),        # spins that go back
    (list(range(20000)), [100.0] * 19999 + [float("nan")]),
])
def test_a_line_that_cannot_be_thinned_is_drawn_as_it_is(spins, balances):
    assert picture._for_columns(spins, balances, 20400.5, 800) == (spins, balances)


def png(fig):
    data = io.BytesIO()
    fig.savefig(data, format="png")
    return np.asarray(Image.open(data).convert("RGB")).astype(int)


@pytest.mark.parametrize("bets, books", [(30_000, False), (30_000, True)])
def test_a_long_series_draws_few_points_and_looks_the_same(monkeypatch, bets, books):
    spins, balances, stakes = series(bets, seed=4)
    kw = {}
    if books:       # the table's books a little off every few thousand spins
        kw["table_series"] = (spins, [b + (0.5 if x % 5000 < 900 else 0) for x, b in zip(spins, balances)])
    thin = Figure(figsize=picture.SIZE, dpi=picture.DPI)
    picture.draw(thin, frame(spins, balances, stakes, **kw))
    monkeypatch.setattr(picture, "_for_columns", lambda x, y, right, columns: (x, y))
    whole = Figure(figsize=picture.SIZE, dpi=picture.DPI)
    picture.draw(whole, frame(spins, balances, stakes, **kw))
    lines = {line.get_label(): line for line in thin.axes[0].get_lines()}
    drawn = {line.get_label(): line for line in whole.axes[0].get_lines()}
    assert lines.keys() == drawn.keys()
    assert [t.get_text() for t in thin.axes[0].texts] == [t.get_text() for t in whole.axes[0].texts]
    for label in ("strategy's balance", "table's balance") if books else ("strategy's balance",):
        assert len(lines[label].get_xdata()) < len(drawn[label].get_xdata()) / 2
        assert (min(lines[label].get_ydata()), max(lines[label].get_ydata())) == \
            (min(drawn[label].get_ydata()), max(drawn[label].get_ydata()))
    assert thin.axes[0].get_xlim() == whole.axes[0].get_xlim() and thin.axes[0].get_ylim() == whole.axes[0].get_ylim()
    # Antialiased edges of a dense line may shift by a level here and there: no more than a
    # thin line's width of pixels differ, and none of them across the picture.
    differ = np.abs(png(thin) - png(whole)).max(axis=2) > 64
    assert differ.sum() < 0.002 * differ.size


def test_the_bets_of_a_series_read_the_same_in_one_go_as_point_by_point():
    spins, balances, stakes = series(500, watch_every=4)
    stakes[-1] = 0.13                                   # the last bet never settled
    stakes[7] = float("nan")                            # a stake that is no number still counts as a bet
    fast = picture.bets_of(spins, balances, stakes)
    slow = picture.bets_of(spins, balances, [None, *stakes[1:]])   # one point that is no number: point by point
    assert stakes[0] == 0.0                             # ... and the first point was no bet anyway
    for a, b in ((fast.x, slow.x), (fast.won, slow.won), (fast.after, slow.after)):
        assert a.tolist() == b.tolist()
    assert np.array_equal(fast.stake, slow.stake, equal_nan=True)
    assert fast.open_x == slow.open_x == [(spins[-1] + 1, balances[-1])]
