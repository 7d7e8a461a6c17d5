"""A command starts at once: it imports what it uses and nothing more (the
other commands, the drawing and array libraries stay out), and a library
that starts a thread per core is held to one."""
import json
import os
import subprocess
import sys

import pytest

# What only some commands need, and what each costs more than a command's start.
OTHER_COMMANDS = {"simhost.cli.commands.play", "simhost.cli.commands.serve", "simhost.cli.commands.demo",
                  "simhost.cli.commands.history", "simhost.cli.commands.replay", "simhost.cli.commands.install"}
HEAVY = {"matplotlib", "numpy", "scipy", "email.message", "importlib.metadata", "simhost.session.session",
         "simhost.records.mail", "simhost.host.operations", "simhost.formserver"}

RUN = """
import json, os, sys
from simhost.cli.main import main
try:
    main(sys.argv[1:], out=open(os.devnull, "w"))
except SystemExit:
    pass
print(json.dumps({"modules": sorted(sys.modules), "blas": os.environ.get("OPENBLAS_NUM_THREADS")}),
      file=sys.stderr)
"""


def started(argv, tmp_path, **env):
    """The modules a command's process loaded, and its BLAS thread setting."""
    done = subprocess.run([sys.executable, "-P", "-c", RUN, *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=120,
                          env={**os.environ, "ORVANTA_DATA": str(tmp_path), **env})
    return json.loads(done.stderr.strip().splitlines()[-1])


@pytest.mark.parametrize("argv, kept_out", [
    (["--help"], HEAVY | OTHER_COMMANDS | {"simhost.cli.commands.odds", "rich"}),
    (["--version"], HEAVY - {"importlib.metadata", "email.message"} | OTHER_COMMANDS),
    (["odds", "--help"], HEAVY | OTHER_COMMANDS),
    (["best-unit", "--help"], HEAVY | OTHER_COMMANDS),
    (["play", "--help"], {"matplotlib", "numpy", "scipy", "simhost.cli.commands.serve"}),
    (["odds", "--no-progress"], {"matplotlib", "numpy", "scipy", "simhost.session.session", "simhost.records.mail",
                                 "simhost.host.operations"} | OTHER_COMMANDS),
    # The exact odds and the real money before the session are solved in
    # C++; only the session's picture draws with the array libraries.
    (["play", "--no-graph", "--seed", "3"], {"matplotlib", "numpy", "scipy", "simhost.cli.commands.serve"}),
], ids=["help", "version", "odds help", "best-unit help", "play help", "odds", "play"])
def test_a_command_imports_only_what_it_uses(argv, kept_out, tmp_path):
    loaded = set(started(argv, tmp_path)["modules"])
    assert not (loaded & kept_out), sorted(loaded & kept_out)


@pytest.mark.parametrize("env, threads", [({}, "1"), ({"OPENBLAS_NUM_THREADS": "2"}, "2")])
def test_blas_threads_are_one_unless_the_player_says_otherwise(env, threads, tmp_path, monkeypatch):
    monkeypatch.delenv("OPENBLAS_NUM_THREADS", raising=False)
    assert started(["odds", "--no-progress"], tmp_path, **env)["blas"] == threads


BLOCKED = """
import sys
blocked = set(sys.argv[1].split(","))
class Blocker:
    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] in blocked:
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
sys.meta_path.insert(0, Blocker())
from simhost.cli.main import main
sys.exit(main(sys.argv[2:]))
"""


@pytest.mark.parametrize("blocked", ["matplotlib", "matplotlib,packaging"])
def test_a_missing_dependency_of_the_simulated_host_is_named_with_what_to_install(blocked, tmp_path):
    done = subprocess.run([sys.executable, "-P", "-c", BLOCKED, blocked, "demo", "--data", str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines()[-1] == ("orvanta: error: the simulated host needs matplotlib, which is not "
                                            "installed: pip install 'orvanta[sim]'")
