"""odds and best-unit: the module's estimates, seeded, shown per base unit."""
import io
import json
import random
import re
import sys

import pytest

from simhost.cli import estimates as analysis
from simhost.host import engine
from simhost.exact import view as oddsview
from simhost.cli.main import main
from simhost.casino.clock import VirtualClock
from simhost.host.operations import SimHost
from simhost.cli.progress import Progress


def direct(fn, seed, **names):
    orv = engine.load()
    with engine.patched(orv, random=random.Random(seed), **names):
        return fn(orv)


def estimate_of(unit, seed, balance=100.0, goal=20.0, max_loss=50.0):
    """The module's estimate of one unit as the commands seed it."""
    orv = engine.load()
    with engine.patched(orv, random=analysis.unit_generator(seed, unit)):
        return orv.Orvanta_Percentage(unit, balance, goal, max_loss, "simhost", True)


def shown_estimates(out):
    return {float(u): float(p) for u, p in re.findall(r"^\s+([\d.]+)\s+([\d.]+) ± [\d.]+ %", out, re.M)}


@pytest.mark.parametrize("units", [["0.5"], ["0.1", "0.5"], ["0.5", "0.1", "0.25"]])
def test_odds_gives_each_unit_the_same_estimate_whatever_else_is_listed(units, capsys):
    random.seed(3)
    expected_global = random.random()
    random.seed(3)
    assert main(["odds", "--base-unit", *units, "--balance", "100", "--goal", "20",
                 "--max-loss", "50", "--seed", "9", "--no-progress"]) == 0
    out = capsys.readouterr().out
    assert out.count("Please wait while calculating the probability ...") == 1
    assert shown_estimates(out) == {float(u): round(estimate_of(float(u), 9), 2) for u in units}
    assert random.random() == expected_global
    assert oddsview.ESTIMATE_IS in out


def test_a_units_estimate_depends_on_the_seed_and_the_unit_only():
    assert analysis.unit_generator(9, 0.5).random() == analysis.unit_generator(9, 0.50).random()
    draws = {(s, u): analysis.unit_generator(s, u).random() for s in (1, 9) for u in (0.1, 0.5, 1)}
    assert len(set(draws.values())) == len(draws)
    assert analysis.unit_generator(9, 1).random() == analysis.unit_generator(9, 1.0).random()


def test_best_unit_lists_every_chip_and_answers_as_the_module_does(capsys):
    argv = ["best-unit", "--table", "micro", "--balance", "20", "--goal", "5", "--max-loss", "0.5",
            "--seed", "2", "--no-progress", "--json"]
    assert main(argv) == 0
    captured = capsys.readouterr()
    assert captured.err.count("Please wait while calculating the optimal base unit ...") == 1
    rows = json.loads(captured.out)
    assert sorted(r["base_unit"] for r in rows) == [0.01, 0.05, 0.1, 0.25, 0.5, 1.0]
    won = [r["live"]["Won"] for r in rows]
    assert won == sorted(won, reverse=True)                    # best first
    unfit = [r for r in rows if r["estimate_percent"] is None]
    assert [r["base_unit"] for r in unfit] == [1.0]           # 1.00 is above the loss limit
    shown = {r["base_unit"]: r["estimate_percent"] for r in rows if r["estimate_percent"] is not None}
    assert shown == {u: estimate_of(u, 2, 20.0, 5.0, 0.5) for u in shown}
    # The module's own pick among those figures: the first of the host's order at the maximum.
    host_order = SimHost(VirtualClock()).get_base_units("Simulated", "micro", "EUR")
    best = max((u for u in host_order if u in shown), key=lambda u: (shown[u], -host_order.index(u)))
    assert f"The module's answer: {best:.2f} EUR ({shown[best]:.2f} %" in \
        main_text(argv[:-1])


def main_text(argv):
    buf = io.StringIO()
    assert main(argv, out=buf) == 0
    return buf.getvalue()


@pytest.mark.parametrize("argv, estimates", [
    (["odds", "--base-unit", "0.1", "0.5", "1", "--seed", "4"], 3),
    (["best-unit", "--table", "micro", "--balance", "20", "--goal", "5", "--max-loss", "0.5", "--seed", "4"], 5),
])
def test_the_commands_never_replace_the_modules_simulator_and_the_bar_moves_per_estimate(
        argv, estimates, monkeypatch, capsys):
    """The estimate is fast only while its namespace holds the module's own
    simulator: whenever one of its estimates runs, that name must be it."""
    orv = engine.load()
    own = orv.Orvanta_Simulator
    entry = {orv.Orvanta_Percentage, orv.Orvanta_Optimal_Base_Unit}
    seen = []
    bars = []

    class Shown(Progress):      # the bar drawn, as on a terminal
        def __init__(self, total, label, stream=None, enabled=None):
            super().__init__(total, label, io.StringIO(), True)
            bars.append(self)

    def watch(frame, event, arg):
        if event == "c_call" and any(arg is f for f in entry):
            seen.append((arg.__name__, orv.__dict__.get("Orvanta_Simulator") is own))
    monkeypatch.setattr(analysis, "Progress", Shown)
    sys.setprofile(watch)
    try:
        assert main(argv) == 0
    finally:
        sys.setprofile(None)
    assert seen.count(("Orvanta_Percentage", True)) == estimates
    assert all(ok for _, ok in seen)
    assert orv.Orvanta_Simulator is own and orv.Orvanta_Percentage in entry
    (bar,) = bars
    assert (bar.total, bar.done) == (estimates, estimates)


@pytest.mark.parametrize("argv, where", [
    (["odds", "--no-progress"], "odds"),
    (["best-unit", "--no-progress"], "best_unit"),
])
def test_ctrl_c_during_an_estimate_stops_with_one_line_and_exit_130(argv, where, monkeypatch, capsys):
    from simhost.cli import estimates as analysis

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt
    monkeypatch.setattr(analysis, where, interrupted)
    assert main(argv) == 130
    assert capsys.readouterr().err == "orvanta: error: interrupted\n"


def drawn(buf):
    return re.sub(r"\x1b\[[0-9;]*m|\x1b\[\?25[lh]", "", buf.getvalue())


def test_progress_bar_redraws_one_line_and_a_shorter_label_leaves_nothing_behind():
    buf = io.StringIO()
    bar = Progress(80000, "Base unit 0.10: simulating sessions", stream=buf, enabled=True, after=0)
    bar.step(40000)
    bar.relabel("Base unit 1: simulating")
    bar.step(40000)
    bar.close()
    text = drawn(buf)
    # Every redraw goes back to the start of the line and erases it first.
    assert text.count("\r") == text.count("\r\x1b[2K") > 0 and text.endswith("\n")
    shown = text.rstrip("\n").split("\n")[-1].split("\r\x1b[2K")[-1]
    assert shown.startswith("Base unit 1: simulating ") and shown.rstrip().endswith("100% 80000/80000")
    assert "sessions" not in shown


def test_progress_bar_shows_only_once_the_work_lasts_and_redraws_at_most_every_tenth_of_a_second():
    now = [0.0]
    buf = io.StringIO()
    bar = Progress(10, "Simulating", stream=buf, enabled=True, clock=lambda: now[0])
    for _ in range(3):                      # quick steps: nothing drawn yet
        now[0] += 0.02
        bar.step()
    assert buf.getvalue() == ""
    now[0] = 0.15
    bar.step()                              # the work has lasted: the bar shows what was done
    assert drawn(buf).split()[-2:] == ["40%", "4/10"]
    before = buf.getvalue()
    now[0] = 0.2
    bar.step()                              # within a tenth of a second of the last draw
    assert buf.getvalue() == before
    bar.step(5)                             # done: drawn at once
    assert drawn(buf).split()[-2:] == ["100%", "10/10"]
    bar.close()
    quick = io.StringIO()
    bar = Progress(2, "Simulating", stream=quick, enabled=True, clock=lambda: 0.0)
    bar.step(2)
    bar.close()
    assert quick.getvalue() == ""           # work that ended at once draws nothing
