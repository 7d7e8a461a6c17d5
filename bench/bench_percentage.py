"""The success estimate and the best base unit against the plain-Python model
of the same rules, and the estimate against a floor loop of our own (the same
generator and the same whole-cent session in C++, nothing else), all on the
same seed in one run: time, ns per spin and the ratios, with identical
estimates and the generator left in the identical state (checked, not
assumed). A last line shows the estimate with the generator's layout refused
(its self-test forced to fail, in a process of its own).

Run from the repository root with the package installed (`make bench`):
    .venv/bin/python bench/bench_percentage.py
"""
import ctypes
import io
import os
import pathlib
import random
import shutil
import subprocess
import sys
import sysconfig
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

# The host modules must exist before Orvanta is imported.
sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402
import model_analysis  # noqa: E402

SETTINGS = [
    # base unit, balance, goal, loss limit
    (0.1, 100, 10, 100),
    (0.01, 50, 5, 50),
]
MICRO_TABLE = [0.01, 0.05, 0.1, 0.25, 0.5, 1]  # the micro table's chips
MICRO_MONEY = (50, 5, 50)  # balance, goal, loss limit
SEED = 20240601
MODEL_GOAL = 150.0  # times faster than the model
COMMAND_GOAL = 1.15  # the commands' estimates, progress bar on, at most this times the module's time
FLOOR_GOAL = 2.5  # times the floor loop's time, at most
PROG = [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485]


class CountingRandom:
    """Stands in for the random module and counts the spins."""

    def __init__(self):
        self.spins = 0

    def randint(self, a, b):
        self.spins += 1
        return random.randint(a, b)


def best_of(repetitions, run, prepare=lambda: None, finish=lambda prepared, result: result):
    """Best time of a few seeded runs, and what the last one returned with the
    generator's state after it. Only run(prepare()) is timed: what a run
    needs made beforehand, and what it hands back afterwards (finish), stay
    outside the timed region."""
    best = float("inf")
    for _ in range(repetitions):
        random.seed(SEED)
        prepared = prepare()
        start = time.perf_counter()
        result = run(prepared)
        best = min(best, time.perf_counter() - start)
        result = finish(prepared, result)
    return best, result, random.getstate()


def count_spins(args):
    counter = CountingRandom()
    Orvanta.random = counter
    try:
        random.seed(SEED)
        Orvanta.Orvanta_Percentage(*args, "bench", True)
    finally:
        Orvanta.random = random
    return counter.spins


# --- The floor loop -------------------------------------------------------------


def build_floor_loop():
    """bench/floor built with CMake; None (and why) when that is not possible."""
    cmake = shutil.which("cmake", path=sysconfig.get_path("scripts")) or shutil.which("cmake")
    if not cmake:
        return None, "cmake not found"
    build = ROOT / "build" / "bench-floor"
    for step in ([cmake, "-S", str(ROOT / "bench" / "floor"), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"],
                 [cmake, "--build", str(build), "--config", "Release"]):
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            return None, done.stdout[-2000:] + done.stderr[-2000:]
    names = ("libfloor_loop.so", "libfloor_loop.dylib", "floor_loop.dll")
    found = [p for p in build.rglob("*") if p.name in names]
    if not found:
        return None, "built, but no library found"
    lib = ctypes.CDLL(str(found[0]))
    lib.floor_estimate.restype = ctypes.c_int
    lib.floor_estimate.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_int64), ctypes.c_int]
    return lib, None


def smallest(passes, k):
    """The smallest whole k with passes(k), for a monotonic passes, from near it."""
    while passes(k - 1):
        k -= 1
    while not passes(k):
        k += 1
    return k


def cent_table(base_unit, initial_balance, goal, max_loss):
    """The session in whole cents, as the floor loop reads it. Exact for the
    bench's settings (the floor loop's answers are checked against the model);
    the limits are found from the interpreter's own comparisons."""
    balance = round(initial_balance, 2)
    floor, line = balance - round(max_loss, 2), balance + round(goal, 2)
    bets = [round(8 * base_unit * m, 2) for m in PROG]
    lowest = [smallest(lambda k, bet=bet: k / 100 - bet >= floor, round((floor + bet) * 100)) for bet in bets]
    below_line = smallest(lambda k: not k / 100 < line, round(line * 100)) - 1
    stakes = [round(bet * 100) for bet in bets]
    payouts = [round(36 * base_unit * m * 100) for m in PROG]
    return [round(balance * 100), below_line, *lowest, *stakes, *payouts]


def floor_run(lib, args):
    """The floor loop as three steps for best_of: its inputs made from the
    seeded generator's state, the loop alone, and the estimate with the
    generator set to where the loop left it."""
    cents = (ctypes.c_int64 * 83)(*cent_table(*args))
    loop = lib.floor_estimate

    def prepare():
        version, internal, gauss = random.getstate()
        return version, (ctypes.c_uint32 * 625)(*internal), gauss

    def finish(prepared, yes):
        version, state, gauss = prepared
        random.setstate((version, tuple(state), gauss))
        return yes * 100 / 10000
    return (lambda prepared: loop(prepared[1], cents, 10000)), prepare, finish


# --- The runs -------------------------------------------------------------------


def row(label, seconds, spins):
    return f"  {label:<22}{seconds * 1e3:9.2f} ms  {seconds / spins * 1e9:8.1f} ns/spin"


def verdict(ok):
    return "met" if ok else "NOT met"


def estimates(lib):
    ok = True
    for args in SETTINGS:
        spins = count_spins(args)
        model_time, model_estimate, model_state = best_of(2, lambda _: model_analysis.Orvanta_Percentage(*args, "b", True))
        our_time, our_estimate, our_state = best_of(7, lambda _: Orvanta.Orvanta_Percentage(*args, "bench", True))
        assert our_estimate == model_estimate, (our_estimate, model_estimate)
        assert our_state == model_state, "the generator was left in another state"
        bu, balance, goal, loss = args
        print(f"base unit {bu}, balance {balance}, goal {goal}, loss limit {loss}: "
              f"{spins} spins in 10000 sessions, estimate {our_estimate} (identical)")
        print(row("plain-Python model", model_time, spins))
        print(row("Orvanta_Percentage", our_time, spins))
        versus_model = model_time / our_time
        ok &= versus_model >= MODEL_GOAL
        print(f"  {'against the model':<22}{versus_model:9.1f}x faster (goal {MODEL_GOAL:.0f}x: "
              f"{verdict(versus_model >= MODEL_GOAL)})")
        if lib:
            floor_time, floor_result, floor_state = best_of(7, *floor_run(lib, args))
            assert floor_result == model_estimate and floor_state == model_state, "the floor loop differs"
            print(row("floor loop (C++)", floor_time, spins))
            versus_floor = our_time / floor_time
            ok &= versus_floor <= FLOOR_GOAL
            print(f"  {'against the floor':<22}{versus_floor:9.2f}x its time (goal at most {FLOOR_GOAL}x: "
                  f"{verdict(versus_floor <= FLOOR_GOAL)})")
    return ok


def with_bar_drawn():
    """The commands' progress bar on, as on a terminal, drawing into a buffer."""
    from simhost.cli import estimates as analysis
    from simhost.cli.progress import Progress

    class Drawn(Progress):
        def __init__(self, total, label, stream=None, enabled=None):
            super().__init__(total, label, io.StringIO(), True)
    analysis.Progress = Drawn
    return analysis


def command_estimates():
    """`orvanta odds` and `orvanta best-unit`'s estimates (with their bar)
    beside the module's own on the same generators: the commands must run
    the module at its full speed."""
    analysis = with_bar_drawn()
    ok = True
    quiet = {"print": lambda *a, **k: None}
    vars(Orvanta).update(quiet)
    try:
        bu, balance, goal, loss = SETTINGS[0]
        def own(generator):
            Orvanta.random = generator
            return Orvanta.Orvanta_Percentage(bu, balance, goal, loss, "bench", True)
        module_time, module_estimate, _ = best_of(7, own, prepare=lambda: analysis.unit_generator(SEED, bu))
        Orvanta.random = random
        command_time, command_estimate, _ = best_of(
            7, lambda _: analysis.odds([bu], balance, goal, loss, seed=SEED, progress=True)[0].percent)
        assert command_estimate == module_estimate, (command_estimate, module_estimate)
        units = [u for u in MICRO_TABLE if analysis.fits(u, *MICRO_MONEY)]

        def each_unit(_):
            out = []
            for u in units:
                Orvanta.random = analysis.unit_generator(SEED, u)
                out.append(Orvanta.Orvanta_Percentage(u, *MICRO_MONEY, "bench", True))
            Orvanta.random = random
            return max(out)
        module_all, module_best, _ = best_of(5, each_unit)
        command_all, (_, command_best), _ = best_of(
            5, lambda _: analysis.best_unit("micro", *MICRO_MONEY, seed=SEED, progress=True)[0])
        assert command_best == module_best, (command_best, module_best)
    finally:
        del Orvanta.print
        Orvanta.random = random
    print("The commands' estimates, progress bar on as on a terminal, beside the module's on the same "
          "generators (identical estimates)")
    for label, command, module in ((f"odds, base unit {bu}", command_time, module_time),
                                   (f"best-unit, micro ({len(units)} units)", command_all, module_all)):
        ratio = command / module
        ok &= ratio <= COMMAND_GOAL
        print(f"  {label:<30}{command * 1e3:8.2f} ms, module {module * 1e3:7.2f} ms: {ratio:5.2f}x "
              f"(goal at most {COMMAND_GOAL}x: {verdict(ratio <= COMMAND_GOAL)})")
    return ok


def optimal_base_unit():
    host = types.ModuleType("Rotamo")
    host.get_base_units = lambda casino, table, currency: list(MICRO_TABLE)
    Orvanta.Rotamo = model_analysis.Rotamo = host
    call = ("casino", "micro", "USD", *MICRO_MONEY, "bench")
    quiet = {"print": lambda *a, **k: None}
    vars(model_analysis).update(quiet)
    vars(Orvanta).update(quiet)
    try:
        model_time, model_result, model_state = best_of(1, lambda _: model_analysis.Orvanta_Optimal_Base_Unit(*call))
        our_time, our_result, our_state = best_of(5, lambda _: Orvanta.Orvanta_Optimal_Base_Unit(*call))
    finally:
        del model_analysis.print, Orvanta.print
    assert our_result == model_result and our_state == model_state, (our_result, model_result)
    balance, goal, loss = MICRO_MONEY
    print(f"Orvanta_Optimal_Base_Unit on the micro table {MICRO_TABLE}, balance {balance}, goal {goal}, "
          f"loss limit {loss}: {our_result} (identical)")
    print(f"  {'plain-Python model':<22}{model_time * 1e3:9.1f} ms")
    print(f"  {'Orvanta':<22}{our_time * 1e3:9.1f} ms")
    ratio = model_time / our_time
    print(f"  {'against the model':<22}{ratio:9.1f}x faster (goal {MODEL_GOAL:.0f}x: {verdict(ratio >= MODEL_GOAL)})")
    return ratio >= MODEL_GOAL


def refused_layout():
    """The first setting in a process whose layout self-test fails."""
    env = dict(os.environ, ORVANTA_GENERATOR_SELFTEST="fail")
    run = subprocess.run([sys.executable, __file__, "--refused"], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        raise SystemExit(run.stderr)
    print(run.stdout, end="")


def refused_child():
    args = SETTINGS[0]
    spins = count_spins(args)
    _, model_estimate, model_state = best_of(1, lambda _: model_analysis.Orvanta_Percentage(*args, "b", True))
    our_time, our_estimate, our_state = best_of(7, lambda _: Orvanta.Orvanta_Percentage(*args, "bench", True))
    assert (our_estimate, our_state) == (model_estimate, model_state)
    print(f"with the generator's layout refused (public route), base unit {args[0]}: identical")
    print(row("Orvanta_Percentage", our_time, spins))


def main():
    if "--refused" in sys.argv:
        refused_child()
        return
    lib, why = build_floor_loop()
    if not lib:
        print(f"floor loop not built ({why}); its ratios are left out")
    ok = estimates(lib)
    ok &= optimal_base_unit()
    ok &= command_estimates()
    refused_layout()
    print("all goals met" if ok and lib else "some goal NOT met" if not ok else "goals met (floor loop not run)")


if __name__ == "__main__":
    main()
