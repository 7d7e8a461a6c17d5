"""The live engine's own cost per spin, and the long session's record.

1. The live engine against a host that answers at once.

A session of SPINS losing bets is played against host operations that only
return a fixed answer (and a clock that never waits). The baseline, measured
in the same run, is those same host calls alone: every operation called as
often and with the same arguments as the session called it, from a C-level
loop (itertools.starmap), so that what remains of the session's time is the
engine's own work. Each of RUNS runs times the session and then its baseline,
back to back, and every run's own cost is printed: the goal holds only when
it is met in every one. Both are timed in this thread's CPU time: neither
waits, so that is their whole time, less what another process took of the
machine meanwhile.

2. A long session: LONG spins at the simulated table with stakes that round
to nothing, so that only the table's spin limit ends it. The baseline is the
same conversation replayed against a minimal Python host (one Python call
per answer): the compiled table answers from C, so the session against it
should take no longer. Then its whole run (played, followed once, recorded)
against the same session played alone, with nothing recorded: what remains
is the record's cost.
Peaks of allocated memory likewise. Then `orvanta play --allow-endless
--max-spins LONG` as a whole process, against `python -c pass`.

Run from the repository root with the package installed:
    .venv/bin/python bench/bench_session.py
"""
import collections
import itertools
import os
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc
import types

sys.modules.setdefault("Rotamo", types.ModuleType("Rotamo"))
sys.modules.setdefault("Live_Graph", types.ModuleType("Live_Graph"))

import Orvanta  # noqa: E402

SPINS = 20_000
RUNS = 11
BASE_UNIT = 0.01
# Every spin loses 13 * 0.01: the loss limit ends the session after SPINS bets.
MAX_LOSS = 13 * BASE_UNIT * SPINS
GOAL_US = 1.0  # the engine's own cost per spin should stay below this

ANSWERS = {
    "is_light": False, "mute": None, "speak_message": None, "adjust_length_section": None,
    "can_I_bet": True, "bet_time_closed": True, "result_check": 7,  # 7: outside sector 1
    "get_base_units": [0.01, 0.1], "max_bets": (100,),
    "optimize_bet_placement": ([BASE_UNIT], [0]), "find_best_combination": {BASE_UNIT: 13},
    "click_at_base_unit": None, "click_on_the_wheel": None, "click_at_double": None,
    "click_on_black": None, "click_at_undo": None, "format_time": "0:00:00",
    "save_balance": None, "save_data": None, "send_email": None,
}


def answering(value):
    return lambda *args, **kwargs: value


class Window:
    def __init__(self, *args):
        pass

    def update_graph(self, *args):
        pass

    def keep_alive(self):
        pass

    def run(self):
        pass


def install(counting):
    """Puts the instant host into Orvanta's namespace; with counting, every call
    is also recorded, for the baseline: per callable and number of arguments,
    the first call's arguments and the count (answers do not depend on them)."""
    calls = {}

    def op(fn):
        if not counting:
            return fn

        def counted(*args, **kwargs):
            key = (fn, len(args), tuple(kwargs))
            entry = calls.setdefault(key, [fn, args, kwargs, 0])
            entry[3] += 1
            return fn(*args, **kwargs)
        return counted

    rotamo = types.ModuleType("Rotamo")
    for name, value in ANSWERS.items():
        setattr(rotamo, name, op(answering(value)))
    clock = types.ModuleType("time")
    clock.time = op(answering(0.0))
    clock.sleep = op(answering(None))
    window = Window()
    for name in ("update_graph", "keep_alive", "run"):
        setattr(window, name, op(getattr(window, name)))
    graph = types.ModuleType("Live_Graph")
    graph.LiveGraph = op(answering(window))
    Orvanta.Rotamo, Orvanta.time, Orvanta.Live_Graph = rotamo, clock, graph
    return calls


def session(live):
    Orvanta.Orvanta_Strategy("Casino", "Table", "EUR", BASE_UNIT, 1000.0, 10_000.0, MAX_LOSS,
                             [[1], [1.0], 0], "to@example.com", 1, live)


def host_only(calls):
    """The recorded host calls alone, each as often as the session made it."""
    for fn, args, kwargs, n in calls.values():
        if kwargs:
            collections.deque(itertools.starmap(lambda *a: fn(*a, **kwargs), itertools.repeat(args, n)), 0)
        else:
            collections.deque(itertools.starmap(fn, itertools.repeat(args, n)), 0)


def timed(fn, *args):
    start = time.thread_time()
    fn(*args)
    return time.thread_time() - start


def main():
    saved = Orvanta.Rotamo, Orvanta.time, Orvanta.Live_Graph
    try:
        print(f"Live sessions of {SPINS} spins (one losing bet each) against a host that answers at once, "
              f"{RUNS} runs")
        all_met = True
        for live in (False, True):
            calls = install(counting=True)
            session(live)
            spins = sum(n for fn, args, kw, n in calls.values() if args == ("Casino", "Table", 1))  # result_check
            install(counting=False)
            session(live)       # warm
            runs = []
            for _ in range(RUNS):
                whole = timed(session, live) / spins
                host = timed(host_only, calls) / spins
                runs.append((whole, host, whole - host))
            met = sum(own * 1e6 < GOAL_US for _, _, own in runs)
            all_met &= met == RUNS
            whole, host, own = (statistics.median(r[i] for r in runs) for i in range(3))
            print(f"  window {'live' if live else 'none'}: median session {whole * 1e6:.3f} us/spin, host only "
                  f"{host * 1e6:.3f} us, engine own {own * 1e6:.3f} us ({whole / host:.2f}x the host)")
            print("    engine own per run (us): " + " ".join(f"{own * 1e6:.3f}" for _, _, own in runs))
            print(f"    own < {GOAL_US:g} us in {met} of {RUNS} runs: {'met' if met == RUNS else 'NOT met'}")
        print("goal met in every run" if all_met else "goal NOT met in every run")
    finally:
        Orvanta.Rotamo, Orvanta.time, Orvanta.Live_Graph = saved


LONG = 100_000
LONG_REPEAT = 3
GOAL_RECORDED_S = 0.5     # the long session played and recorded
GOAL_RECORDED_MB = 40.0
GOAL_COMMAND_S = 0.6      # `orvanta play --allow-endless --max-spins LONG`


def long_options(data):
    from simhost.session import session
    return (session.Settings(table="classic", base_unit=1e-9, balance=100.0, goal=10**6, max_loss=99.0,
                             sectors=[1, 4], wait=2, seed=5, graph=False, max_spins=LONG),
            session.Wiring(data_dir=data))


def long_session(record, timing=None):
    """One long session; with `timing` (a dict), the strategy's own call is timed into it."""
    from simhost.host import engine
    from simhost.session import session
    orv = engine.load()
    strategy = orv.Orvanta_Strategy

    def timed_strategy(*args):
        start = time.perf_counter()
        try:
            return strategy(*args)
        finally:
            timing["strategy"] = time.perf_counter() - start
    if timing is not None:
        orv.Orvanta_Strategy = timed_strategy
    try:
        with tempfile.TemporaryDirectory() as data:
            settings, wiring = long_options(data)
            start = time.perf_counter()
            if record:
                result, written = session.run(settings, wiring)
            else:
                result, written = session.play(settings, wiring), session.Written()
            took = time.perf_counter() - start
            assert result.table.spins == LONG and not written.problems, written.problems
    finally:
        orv.Orvanta_Strategy = strategy
    return took


class _Raised:
    def __init__(self, error):
        self.error = error


def conversation():
    """The long session's whole conversation with its host, as the strategy had
    it: the arguments of its one call, and every answer (host operations, clock)
    in the order it got them."""
    from simhost.host import engine, operations as host
    orv = engine.load()
    strategy = orv.Orvanta_Strategy
    answers, call = [], {}

    def logged(fn):
        def answering(*args, **kwargs):
            try:
                value = fn(*args, **kwargs)
            except Exception as exc:
                answers.append(_Raised(exc))
                raise
            answers.append(value)
            return value
        return answering

    def recording(*args):
        call["args"] = args
        rotamo = types.ModuleType("Rotamo")
        for name in host.OPERATIONS:
            setattr(rotamo, name, logged(getattr(orv.Rotamo, name)))
        clock = types.SimpleNamespace(time=logged(orv.time.time), sleep=logged(orv.time.sleep))
        orv.Rotamo, orv.time = rotamo, clock
        return strategy(*args)
    orv.Orvanta_Strategy = recording
    try:
        long_session(False)
    finally:
        orv.Orvanta_Strategy = strategy
    return call["args"], answers


def bare_loop(args, answers):
    """The strategy's own loop against a minimal host: every operation one
    Python call handing back the recorded answer. No host can answer in less."""
    from simhost.host import engine, operations as host
    orv = engine.load()

    def dealing():
        for value in answers:
            if type(value) is _Raised:
                raise value.error
            yield value
    deal = dealing()
    following = deal.__next__
    rotamo = types.ModuleType("Rotamo")
    for name in host.OPERATIONS:
        setattr(rotamo, name, lambda *a, **k: following())
    clock = types.SimpleNamespace(time=lambda: following(), sleep=lambda seconds: following())
    saved = orv.Rotamo, orv.time
    orv.Rotamo, orv.time = rotamo, clock
    ended = None
    start = time.perf_counter()
    try:
        orv.Orvanta_Strategy(*args)
    except Exception as exc:        # the table closing, as in the session
        ended = exc
    finally:
        took = time.perf_counter() - start
        orv.Rotamo, orv.time = saved
    last = answers[-1]
    if next(deal, None) is not None or type(last) is not _Raised or ended is not last.error:
        raise RuntimeError("the replay went another way than the session: its timing means nothing")
    return took


def peak_mb(record):
    tracemalloc.start()
    try:
        long_session(record)
        return tracemalloc.get_traced_memory()[1] / 1e6
    finally:
        tracemalloc.stop()


def process_seconds(argv):
    runs = []
    for _ in range(LONG_REPEAT):
        with tempfile.TemporaryDirectory() as data:
            start = time.perf_counter()
            done = subprocess.run([sys.executable, "-P", *argv, *(["--data", data] if "simhost" in argv else [])],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                  env={**os.environ, "COLUMNS": "100"})
            runs.append(time.perf_counter() - start)
            # The table closing the session is exit code 1: anything else is a fault.
            if done.returncode not in (0, 1) or "Traceback" in done.stderr:
                raise RuntimeError(f"{argv}: exit code {done.returncode}\n{done.stderr}")
    return statistics.median(runs)


def verdict(ok):
    return "met" if ok else "missed"


def long_main():
    from simhost.host import engine
    engine.load()
    long_session(True)                     # warm: imports, the database's first layout
    args, answers = conversation()
    bare, against, played, whole = [], [], [], []
    for _ in range(LONG_REPEAT):           # interleaved, so that the machine's load falls on all alike
        bare.append(bare_loop(args, answers))
        timing = {}
        played.append(long_session(False, timing))
        against.append(timing["strategy"])
        whole.append(long_session(True))
    bare, against, played, whole = map(statistics.median, (bare, against, played, whole))
    print(f"\nA {LONG:,}-spin session ({len(answers):,} answers from the host), median of {LONG_REPEAT}:")
    print(f"  bare loop, minimal host (baseline)  {bare:6.3f} s")
    print(f"  against the simulated host          {against:6.3f} s  {against / bare:5.2f}x the baseline; "
          f"{abs(against - bare):.3f} s ({abs(against - bare) / LONG * 1e6:.2f} us a spin) "
          f"{'more' if against > bare else 'less'} than the minimal Python host; "
          f"no slower than it: {verdict(against <= bare)}")
    print(f"  played alone (headline included)    {played:6.3f} s  {played / bare:5.2f}x the baseline")
    print(f"  played and recorded                 {whole:6.3f} s  {whole / bare:5.2f}x the baseline; "
          f"the record {whole - played:.3f} s; under {GOAL_RECORDED_S:g} s: {verdict(whole < GOAL_RECORDED_S)}")
    base_mb, mb = peak_mb(False), peak_mb(True)
    print(f"  peak memory, played alone           {base_mb:6.1f} MB")
    print(f"  peak memory, recorded               {mb:6.1f} MB  {mb / base_mb:5.2f}x played alone; "
          f"under {GOAL_RECORDED_MB:g} MB: {verdict(mb < GOAL_RECORDED_MB)}")
    bare_process = process_seconds(["-c", "pass"])
    print(f"\n`orvanta play --allow-endless --max-spins {LONG}` as a process, median of {LONG_REPEAT}:")
    print(f"  python -c pass (baseline)           {bare_process:6.3f} s")
    for extra in ([], ["--no-graph"]):
        argv = ["-m", "simhost", "play", "--base-unit", "0.001", "--allow-endless", "--max-spins", str(LONG),
                "--seed", "4", *extra]
        took = process_seconds(argv)
        print(f"  {' '.join(['play', *extra]):<35} {took:6.3f} s  {took / bare_process:5.1f}x the baseline; "
              f"under {GOAL_COMMAND_S:g} s: {verdict(took < GOAL_COMMAND_S)}")


if __name__ == "__main__":
    main()
    long_main()
