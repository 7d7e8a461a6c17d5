"""How soon a command answers: whole processes, from start to exit.

Each command runs as a player runs it (the installed `orvanta` script), a
few times; the median wall time and the median CPU time of the process
(user + system, its threads included) are shown against `python -c pass`
measured in the same run. Goals: `orvanta --help` under 0.1 s and `orvanta
odds` with its defaults under 0.15 s of wall time, each with a CPU time
about equal to its wall time (no thread spinning on other cores). The
arrays column names the array libraries (NumPy, SciPy, matplotlib) a
command loaded: none for `odds` with its defaults and for `play` without
its picture, whose exact odds and real money are solved in C++.

Run from the repository root with the package installed:
    .venv/bin/python bench/bench_startup.py
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

RUNS = 7
CPU_OVER_WALL = 1.2      # "about equal": at most this much CPU per second of wall time

COMMANDS = [
    # label, arguments, wall-time goal in seconds (None: shown only)
    ("orvanta --help", ["--help"], 0.10),
    ("orvanta odds", ["odds", "--no-progress"], 0.15),
    ("orvanta best-unit", ["best-unit", "--no-progress"], None),
    ("orvanta sectors", ["sectors"], None),
    ("orvanta play", ["play", "--no-graph", "--seed", "1"], None),     # the long session: bench_session.py
]

HEAVY = ("numpy", "scipy", "matplotlib")
LOADED = """
import os, sys
from simhost.cli.main import main
try:
    main(sys.argv[1:], out=open(os.devnull, "w"))
except SystemExit:
    pass
print(",".join(m for m in %r if m in sys.modules) or "none", file=sys.stderr)
""" % (HEAVY,)


def orvanta():
    script = shutil.which("orvanta", path=sysconfig.get_path("scripts"))
    return [script] if script else [sys.executable, "-P", "-m", "simhost"]


def measured(argv, env):
    """Median wall and CPU seconds of RUNS runs of argv."""
    walls, cpus = [], []
    for _ in range(RUNS):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(argv)} failed: {done.stderr.decode()[-2000:]}")
    return statistics.median(walls), statistics.median(cpus)


def loaded(args, env):
    """The array libraries a command's process imported."""
    done = subprocess.run([sys.executable, "-P", "-c", LOADED, *args], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, env=env)
    return done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "?"


def main():
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, ORVANTA_DATA=data)
        base_wall, base_cpu = measured([sys.executable, "-c", "pass"], env)
        print(f"Whole processes, median of {RUNS}; the baseline is `python -c pass` in the same run")
        print(f"  {'command':<22}{'wall':>10}{'CPU':>10}{'CPU/wall':>9}{'wall/baseline':>15}  {'arrays':<24}goal")
        print(f"  {'python -c pass':<22}{base_wall * 1e3:7.1f} ms{base_cpu * 1e3:7.1f} ms{base_cpu / base_wall:9.2f}"
              f"{1:14.1f}x")
        ok = True
        for label, args, goal in COMMANDS:
            wall, cpu = measured(orvanta() + args, env)
            verdict = ""
            if goal is not None:
                met = wall < goal and cpu <= CPU_OVER_WALL * wall
                ok &= met
                verdict = f"wall < {goal:g} s, CPU about wall: {'met' if met else 'NOT met'}"
            print(f"  {label:<22}{wall * 1e3:7.1f} ms{cpu * 1e3:7.1f} ms{cpu / wall:9.2f}{wall / base_wall:14.1f}x"
                  f"  {loaded(args, env):<24}{verdict}")
    print("all goals met" if ok else "some goal NOT met")


if __name__ == "__main__":
    main()
