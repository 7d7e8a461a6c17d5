"""install and sample-host: the installer run in a host folder."""
import pytest

from simhost.cli import main


def test_install_patches_a_sample_host_once_and_then_says_it_is_installed(tmp_path, capsys):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    page_before = (host / "index.html").read_text()
    assert main(["install", str(host)]) == 0
    out = capsys.readouterr().out
    assert "patched index.html:" in out and "patched scripts.js:" in out
    page, script = (host / "index.html").read_text(), (host / "scripts.js").read_text()
    assert page.count('<option value="Orvanta">Orvanta</option>') == 1
    assert page.count('id="orvanta_sector_container"') == 1 and page != page_before
    assert script.count("function toggleOrvantaOptions()") == 1
    copied = sorted(p.name.split(".")[0] for p in host.iterdir() if p.suffix in (".so", ".pyd"))
    assert copied == ["Add_strategy_Orvanta", "Orvanta"]
    assert main(["install", str(host)]) == 0
    assert "already installed" in capsys.readouterr().out
    assert (host / "index.html").read_text() == page and (host / "scripts.js").read_text() == script


@pytest.mark.parametrize("page_extra, script_extra", [
    ("<style>#orvanta_sector_container { margin: 0 }</style>\n", ""),
    ("", "// toggleOrvantaOptions() comes with the strategy\nfunction toggleOrvantaOptionsLegacy() {}\n"),
])
def test_a_mention_of_the_strategy_is_not_an_installation(tmp_path, capsys, page_extra, script_extra):
    host = tmp_path / "host"
    assert main(["sample-host", str(host)]) == 0
    for name, extra in (("index.html", page_extra), ("scripts.js", script_extra)):
        (host / name).write_text(extra + (host / name).read_text())
    assert main(["install", str(host)]) == 0
    assert "already installed" not in capsys.readouterr().out
    assert (host / "index.html").read_text().count('<div id="orvanta_sector_container" class="hidden">') == 1
    assert (host / "scripts.js").read_text().count("function toggleOrvantaOptions() {") == 1


def test_sample_host_does_not_overwrite_without_force(tmp_path, capsys):
    assert main(["sample-host", str(tmp_path)]) == 0
    assert main(["sample-host", str(tmp_path)]) == 1
    assert "use --force to overwrite" in capsys.readouterr().err
    assert main(["sample-host", str(tmp_path), "--force"]) == 0


def test_install_refuses_a_folder_that_is_not_a_host(tmp_path, capsys):
    (tmp_path / "index.html").write_text("<html></html>\n")
    assert main(["install", str(tmp_path)]) == 1
    assert "is not a host folder: scripts.js missing" in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html"]


def test_install_refuses_a_half_installed_host(tmp_path, capsys):
    (tmp_path / "index.html").write_text('    <div id="orvanta_sector_container" class="hidden">\n')
    (tmp_path / "scripts.js").write_text("// host script\n")
    assert main(["install", str(tmp_path)]) == 1
    assert "already hold Orvanta but the other file does not" in capsys.readouterr().err


def test_install_into_a_host_without_the_anchors_fails_says_why_and_copies_nothing(tmp_path, capsys):
    page, script = "<html><body>no strategy menu here</body></html>\n", "// nothing to hook into\n"
    (tmp_path / "index.html").write_text(page)
    (tmp_path / "scripts.js").write_text(script)
    assert main(["install", str(tmp_path)]) == 1
    err = capsys.readouterr().err
    assert "the installer does not recognise index.html and scripts.js of" in err
    assert "Target line '" in err and "not found in file. Code not added." in err
    assert "nothing was copied or changed" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html", "scripts.js"]
    assert (tmp_path / "index.html").read_text() == page and (tmp_path / "scripts.js").read_text() == script


def test_sample_host_onto_a_file_is_a_clear_error(tmp_path, capsys):
    (tmp_path / "taken").write_text("")
    assert main(["sample-host", str(tmp_path / "taken")]) == 1
    assert "orvanta: error:" in capsys.readouterr().err
