"""The command line's argument handling: clear errors, exit code 2, --help."""
import pytest

import socket

from simhost.cli.main import main

COMMANDS = ["play", "replay", "sectors", "demo", "odds", "best-unit", "install", "sample-host", "serve", "history"]


@pytest.mark.parametrize("argv, message", [
    ([], "the following arguments are required: COMMAND"),
    (["shuffle"], "invalid choice: 'shuffle'"),
    (["play", "--sectors", "1,7"], "sectors are numbers 1 to 6, not '7'"),
    (["play", "--sectors", ","], "give at least one sector"),
    (["play", "--progression", "0,0"], "at least one above 0"),
    (["play", "--progression", "1,x"], "'x' is not a number"),
    (["play", "--base-unit", "0"], "the amount must be above 0"),
    (["play", "--balance", "abc"], "'abc' is not a number"),
    (["play", "--goal", "-5"], "the amount must be at least 0"),
    (["play", "--wait", "-1"], "must be 0 or more"),
    (["play", "--wait", "2.5"], "'2.5' is not a whole number"),
    (["play", "--table", "nope"], "invalid choice: 'nope'"),
    # The seed is recorded with the session: it must fit the database's integers.
    (["play", "--seed", str(2**63)], "a seed is a whole number from -2**63 to 2**63-1"),
    (["demo", "--seed", str(-2**63 - 1)], "a seed is a whole number from -2**63 to 2**63-1"),
    (["play", "--smtp-user", "me"], "need --smtp-host"),
    (["play", "--smtp-host", "mail.example.com", "--smtp-user", "me"], "--smtp-user needs --smtp-starttls"),
    (["play", "--smtp-host", "localhost"], "give its recipient with --to ADDRESS"),
    (["play", "--to", "notanemail"], "argument --to: 'notanemail' is not an e-mail address"),
    (["play", "--to", "me@example.com, you@example.com"], "is not an e-mail address"),
    (["play", "--smtp-host", "localhost", "--smtp-port", "99999"], "a port is 1 to 65535"),
    (["play", "--smtp-host", "localhost", "--smtp-port", "0"], "a port is 1 to 65535"),
    (["play", "--from-form", "--sectors", "2", "--wait", "1"], "--sectors, --wait cannot be given with --from-form"),
    (["play", "--appdata", "folder"], "--appdata and --wait-for-form need --from-form"),
    (["play", "--wait-for-form"], "need --from-form"),
    (["play", "--progression", "0", "0"], "at least one above 0"),
    (["play", "--sectors", "1", "7"], "sectors are numbers 1 to 6, not '7'"),
    (["play", "--live-stats", "--no-graph"], "--live-stats shows the statistics window that --no-graph turns off"),
    (["odds", "--base-unit", "0.1,0"], "the amount must be above 0"),
    (["replay"], "the following arguments are required: N"),
    (["odds", "--max-loss", "inf"], "'inf' is not a finite number"),
    (["odds", "--base-unit"], "expected at least one argument"),
    (["install"], "the following arguments are required: HOST_DIR"),
    (["install", "/no/such/folder"], "'/no/such/folder' is not a folder"),
    (["serve", ".", "--port", "70000"], "a port is 0 to 65535"),
    (["serve", ".", "--port", "-1"], "a port is 0 to 65535"),
    # A list that starts with a minus is read as the option's value and judged as one.
    (["play", "--progression", "-1,2"], "argument --progression: a multiplier must be at least 0"),
    (["play", "--progression", "-.5;1"], "argument --progression: a multiplier must be at least 0"),
    (["odds", "--base-unit", "-0.1,0.2"], "argument --base-unit: the amount must be above 0"),
    (["play", "--sectors", "-1,2"], "sectors are numbers 1 to 6, not '-1'"),
    (["play", "--casino", "Velvet\nRoom"], "argument --casino: 'Velvet\\nRoom' holds a control character"),
])
def test_bad_arguments_exit_2_with_a_clear_message(argv, message, capsys):
    with pytest.raises(SystemExit) as exit_:
        main(argv)
    assert exit_.value.code == 2
    err = capsys.readouterr().err
    assert message in err and "usage: orvanta" in err


@pytest.fixture
def busy_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        yield s.getsockname()[1]


@pytest.mark.parametrize("argv, message", [
    # A data folder that cannot hold the record is found before the session is played.
    (["play", "--seed", "1", "--data", "{file}"], "is a file, not a folder"),
    (["demo", "--data", "{file}/below"], "cannot create the data folder"),
    (["history", "--data", "{garbled}"], "orvanta.db: file is not a database"),
    (["history", "--data", "{garbled}", "--csv"], "orvanta.db: file is not a database"),
    (["serve", "{tmp}", "--appdata", "{tmp}", "--port", "{busy}"], "Address already in use"),
])
def test_failures_that_are_not_usage_errors_exit_1_with_one_line(argv, message, tmp_path, busy_port, capsys):
    (tmp_path / "a-file").write_text("not a folder\n")
    (tmp_path / "garbled").mkdir()
    (tmp_path / "garbled" / "orvanta.db").write_text("not a database\n")
    argv = [a.format(tmp=tmp_path, file=tmp_path / "a-file", garbled=tmp_path / "garbled", busy=busy_port)
            for a in argv]
    assert main(argv) == 1
    out, err = capsys.readouterr()
    assert out == ""
    assert err.startswith("orvanta: error: ") and err.count("\n") == 1 and message in err


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_has_help(command, capsys):
    with pytest.raises(SystemExit) as exit_:
        main([command, "--help"])
    assert exit_.value.code == 0
    assert capsys.readouterr().out.startswith(f"usage: orvanta {command}")


def test_module_and_console_script_run_the_same_main(tmp_path):
    import subprocess, sys, tomllib, pathlib
    root = pathlib.Path(__file__).resolve().parent.parent
    scripts = tomllib.loads((root / "pyproject.toml").read_text())["project"]["scripts"]
    assert scripts == {"orvanta": "simhost.cli.main:main"}
    proc = subprocess.run([sys.executable, "-P", "-m", "simhost", "history", "--data", str(tmp_path)],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0 and "No sessions recorded" in proc.stdout


@pytest.mark.parametrize("argv, dest, expected", [
    (["play", "--sectors", "2,5"], "sectors", [2, 5]),
    (["play", "--sectors", "2", "5"], "sectors", [2, 5]),
    (["play", "--sectors", "2,5", "1"], "sectors", [2, 5, 1]),
    (["play", "--progression", "1", "1", "2"], "progression", [1.0, 1.0, 2.0]),
    (["play", "--progression", "0", "1;2"], "progression", [0.0, 1.0, 2.0]),
    (["odds", "--base-unit", "0.1", "0.5"], "base_unit", [0.1, 0.5]),
    (["odds", "--base-unit", "0.1,0.5"], "base_unit", [0.1, 0.5]),
    (["odds", "--sectors", "1", "4", "--progression", "1,2"], "sectors", [1, 4]),
    (["best-unit", "--progression", "1", "2"], "progression", [1.0, 2.0]),
])
def test_lists_are_taken_comma_or_space_separated_in_every_command(argv, dest, expected):
    from simhost.cli.main import build_parser
    assert getattr(build_parser().parse_args(argv), dest) == expected


def test_serve_without_appdata_names_the_option_and_ctrl_c_exits_130(tmp_path, monkeypatch, capsys):
    from simhost.formserver import command as serve  # where serve runs
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(SystemExit) as exit_:
        main(["serve", str(tmp_path), "--port", "0"])
    assert exit_.value.code == 2
    assert "APPDATA is not set: give the application-data folder with --appdata DIR" in capsys.readouterr().err

    made = serve.make_server

    def stopped_at_once(*args, **kwargs):
        server = made(*args, **kwargs)

        def ctrl_c(*a, **k):
            raise KeyboardInterrupt
        server.serve_forever = ctrl_c
        return server
    monkeypatch.setattr(serve, "make_server", stopped_at_once)
    assert main(["serve", str(tmp_path), "--appdata", str(tmp_path), "--port", "0"]) == 130
    assert capsys.readouterr().out.endswith("Stopped.\n")
