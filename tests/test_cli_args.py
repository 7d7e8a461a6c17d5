"""The command line's argument handling: clear errors, exit code 2, --help."""
import pytest

from simhost.cli import main

COMMANDS = ["play", "demo", "odds", "best-unit", "install", "sample-host", "serve", "history"]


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
    (["play", "--smtp-user", "me"], "need --smtp-host"),
    (["play", "--from-form", "--sectors", "2", "--wait", "1"], "--sectors, --wait cannot be given with --from-form"),
    (["play", "--appdata", "folder"], "--appdata and --wait-for-form need --from-form"),
    (["play", "--wait-for-form"], "need --from-form"),
    (["odds", "--max-loss", "inf"], "'inf' is not a finite number"),
    (["odds", "--base-unit"], "expected at least one argument"),
    (["install"], "the following arguments are required: HOST_DIR"),
    (["install", "/no/such/folder"], "'/no/such/folder' is not a folder"),
])
def test_bad_arguments_exit_2_with_a_clear_message(argv, message, capsys):
    with pytest.raises(SystemExit) as exit_:
        main(argv)
    assert exit_.value.code == 2
    err = capsys.readouterr().err
    assert message in err and "usage: orvanta" in err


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
    assert scripts == {"orvanta": "simhost.cli:main"}
    proc = subprocess.run([sys.executable, "-m", "simhost", "history", "--data", str(tmp_path)],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0 and "No sessions recorded" in proc.stdout
