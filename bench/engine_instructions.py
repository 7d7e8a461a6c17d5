"""The live engine's own work per spin in instructions, which the load of a
shared machine does not move (times do, by a factor of two and more).

Under callgrind, the session of bench_session.py (every spin a losing bet
against a host that answers at once) is played once and three times, and so
are its host calls alone, each as often and with the same arguments as the
session made them. The differences are the work of two more sessions and of
their host calls; what a session does beyond its host calls, per spin, is the
engine's own. Needs valgrind; takes a few minutes.

Run from the repository root with the package installed:
    .venv/bin/python bench/engine_instructions.py
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def played(what, live, times):
    """In a child process: the counted session once (it records the host calls), then `times` more."""
    sys.path.insert(0, HERE)
    import bench_session as b
    calls = b.install(counting=True)
    b.session(live)
    b.install(counting=False)
    for _ in range(times):
        b.session(live) if what == "session" else b.host_only(calls)
    return sum(n for fn, args, kw, n in calls.values() if args == ("Casino", "Table", 1))  # result_check


def instructions(what, live, times):
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}/cg", sys.executable, "-P", __file__,
             what, str(int(live)), str(times)], capture_output=True, text=True, check=True,
            env={**os.environ, "PYTHONHASHSEED": "0"})  # the same dict layouts, the same probes, every run
    return int(re.search(r"Collected : (\d+)", run.stderr).group(1)), int(re.search(r"spins (\d+)", run.stdout).group(1))


def main():
    print("The live engine's own instructions per spin (callgrind), a session against its host calls alone")
    for live in (False, True):
        (s1, spins), (s3, _) = instructions("session", live, 1), instructions("session", live, 3)
        (h1, _), (h3, _) = instructions("host", live, 1), instructions("host", live, 3)
        session, host = (s3 - s1) / 2 / spins, (h3 - h1) / 2 / spins
        print(f"  window {'live' if live else 'none'}: session {session:,.0f} per spin, host calls alone "
              f"{host:,.0f}, engine own {session - host:,.0f} ({(session - host) / host:.2f} of the host's)")


if __name__ == "__main__":
    if len(sys.argv) == 4:
        print("spins", played(sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])))
    else:
        main()
