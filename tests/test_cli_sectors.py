"""`orvanta sectors`: the sector table as the player reads it, and the wheel picture."""
import pytest

from simhost.cli import wheelpicture
from simhost.cli.main import main
from simhost.base.sectors import CENTRE, SECTORS, holding
from simhost.base.wheel import WHEEL_ORDER, neighbours


def test_each_sector_is_its_centre_and_five_neighbours_either_side():
    assert CENTRE == {1: 14, 2: 32, 3: 11, 4: 21, 5: 10, 6: 7}
    for sid, row in SECTORS.items():
        assert row == neighbours(CENTRE[sid], 11)


def test_the_sectors_overlap_only_across_the_two_groups_and_cover_the_wheel():
    for group in ((1, 2, 3), (4, 5, 6)):
        pockets = [n for sid in group for n in SECTORS[sid]]
        assert len(pockets) == len(set(pockets))
    once = sorted(n for n in WHEEL_ORDER if len(holding(n)) == 1)
    assert once == [7, 13, 14, 17, 20, 25, 27, 28]
    assert all(1 <= len(holding(n)) <= 2 for n in WHEEL_ORDER)


def test_sectors_lists_the_pockets_explains_the_play_and_draws_the_wheel(tmp_path, capsys):
    out_png = tmp_path / "pics" / "wheel.png"
    assert main(["sectors", "--out", str(out_png)]) == 0
    out = capsys.readouterr().out
    assert "     2      32  12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2" in out
    for words in ("Watching.", "Priming.", "Betting and the progression.", "The five ways a session stops."):
        assert words in out
    assert out.rstrip().endswith(f"Picture of the wheel with the sectors: {out_png}")
    assert out_png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("argv, written", [(["--no-picture"], False), ([], True)])
def test_the_wheel_picture_goes_to_the_data_folder_unless_declined(tmp_path, capsys, argv, written):
    assert main(["sectors", "--data", str(tmp_path), *argv]) == 0
    assert (tmp_path / "sectors.png").exists() == written
    assert ("Picture of the wheel" in capsys.readouterr().out) == written


def test_the_wheel_runs_clockwise_from_zero_at_the_top():
    assert wheelpicture.angle(0) == 90
    steps = [wheelpicture.angle(a) - wheelpicture.angle(b) for a, b in zip(WHEEL_ORDER, WHEEL_ORDER[1:])]
    assert all(abs(s - 360 / 37) < 1e-9 for s in steps)
