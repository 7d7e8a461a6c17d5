"""The command line writing into a pipe whose reader is gone (`| head -1`)."""
import os
import signal
import subprocess
import sys

import pytest


@pytest.mark.skipif(not hasattr(signal, "SIGPIPE"), reason="no SIGPIPE")
@pytest.mark.parametrize("argv", [
    ["sectors", "--no-picture"],
    ["history"],
    ["history", "--csv"],
    ["play", "--seed", "4", "--goal", "5", "--no-graph"],
], ids=" ".join)
def test_a_reader_gone_ends_the_command_quietly_as_the_pipes_signal_does(tmp_path, argv):
    read, write = os.pipe()
    os.close(read)      # gone before the first line is written
    try:
        done = subprocess.run([sys.executable, "-P", "-m", "simhost", *argv, "--data", str(tmp_path)],
                              stdout=write, stderr=subprocess.PIPE, text=True, timeout=120)
    finally:
        os.close(write)
    assert (done.returncode, done.stderr) == (128 + signal.SIGPIPE, "")
