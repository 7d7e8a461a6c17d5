"""odds and best-unit: the module's estimates, seeded, shown per base unit."""
import io
import json
import random
import re

import pytest

from simhost import engine, oddsview
from simhost.cli import main
from simhost.clock import VirtualClock
from simhost.host import SimHost
from simhost.progress import Progress


def direct(fn, seed, **names):
    orv = engine.load()
    with engine.patched(orv, random=random.Random(seed), **names):
        return fn(orv)


def test_odds_shows_the_module_estimate_per_unit_and_leaves_global_random_alone(capsys):
    random.seed(3)
    expected_global = random.random()
    random.seed(3)
    assert main(["odds", "--base-unit", "0.1", "0.5", "--balance", "100", "--goal", "20",
                 "--max-loss", "50", "--seed", "9", "--no-progress"]) == 0
    out = capsys.readouterr().out
    assert out.count("Please wait while calculating the probability ...") == 1
    shown = [float(p) for p in re.findall(r"^\s+[\d.]+\s+([\d.]+) ± [\d.]+ %", out, re.M)]

    def both(orv):
        first = orv.Orvanta_Percentage(0.1, 100.0, 20.0, 50.0, "simhost", False)
        return [first, orv.Orvanta_Percentage(0.5, 100.0, 20.0, 50.0, "simhost", True)]
    assert shown == [round(p, 2) for p in direct(both, 9)]
    assert random.random() == expected_global
    assert oddsview.ESTIMATE_IS in out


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
    host = SimHost(VirtualClock())
    best, pct = direct(lambda orv: orv.Orvanta_Optimal_Base_Unit(
        "Simulated", "micro", "EUR", 20.0, 5.0, 0.5, "simhost"), 2, Rotamo=host.module())
    assert {r["base_unit"]: r["estimate_percent"] for r in rows}[best] == pct


@pytest.mark.parametrize("argv, where", [
    (["odds", "--no-progress"], "odds"),
    (["best-unit", "--no-progress"], "best_unit"),
])
def test_ctrl_c_during_an_estimate_stops_with_one_line_and_exit_130(argv, where, monkeypatch, capsys):
    from simhost import analysis

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt
    monkeypatch.setattr(analysis, where, interrupted)
    assert main(argv) == 130
    assert capsys.readouterr().err == "orvanta: error: interrupted\n"


def test_progress_bar_redraws_one_line_and_a_shorter_label_leaves_nothing_behind():
    buf = io.StringIO()
    bar = Progress(80000, "Base unit 0.10: simulating sessions", stream=buf, enabled=True)
    bar.step(40000)
    bar.label = "Base unit 1: simulating"
    bar.step(40000)
    bar.close()
    text = re.sub(r"\x1b\[[0-9;]*m|\x1b\[\?25[lh]", "", buf.getvalue())
    # Every redraw goes back to the start of the line and erases it first.
    assert text.count("\r") == text.count("\r\x1b[2K") > 0 and text.endswith("\n")
    shown = text.rstrip("\n").split("\n")[-1].split("\r\x1b[2K")[-1]
    assert shown.startswith("Base unit 1: simulating ") and shown.rstrip().endswith("100% 80000/80000")
    assert "sessions" not in shown