"""Orvanta_Percentage against the plain-Python model on the same seed, for
every way the module may take to the answer: amounts read in whole cents, in
doubles or as the interpreter's objects; spins made in the generator's own
state, through its C method or through random.randint. The estimate and the
generator's state afterwards must be identical, also when the estimate is
interrupted or another thread draws in the middle of it."""
import _thread
import ast
import os
import pathlib
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import Orvanta
import model_analysis as model

HERE = pathlib.Path(__file__).resolve().parent

SETTINGS = [
    # base unit, balance, goal, loss limit
    (0.1, 100, 10, 100),  # the reference setting
    (0.125, 10.0, 1.0, 10.0),  # stake 1.0 and payout 4.5: products on ties
    (0.005, 2.0, 0.3, 2.0),  # stake 0.04, payout 0.18: neither exact in binary
    (0.00125, 0.5, 0.05, 0.5),  # payout 0.045 on half a cent
    (0.0004, 1.0, 0.02, 1.0),  # tiny unit: a step-1 stake of 0, a hit adds 0.01
    (0.013, 5.0, 1.0, 2.0),
    (0.03, 0.1 + 0.2, 0.615, 1.115),  # amounts that are no whole cents
    (1, 100, 10, 50),  # ints
    (2, 100.0, 10, 50.0),  # ints and floats
    (True, 100, 10, 50),  # a bool computes as 1
    (0.01, 1e11, 0.05, 1e11),  # large balances, cents still exact
    (0.5, 2.0**52, 3.0, 20.0),  # a balance at the 2^53 edge, where a double has no cents
    (1, 2**53 - 1, 10, 50),  # an int balance there
]


def seeded(fn, seed, args):
    random.seed(seed)
    return fn(*args, "u", True), random.getstate()


@pytest.mark.parametrize("seed", [1, 987654321])
@pytest.mark.parametrize("args", SETTINGS, ids=repr)
def test_estimate_and_generator_state_match_the_model(orv, args, seed):
    assert seeded(orv.Orvanta_Percentage, seed, args) == seeded(model.Orvanta_Percentage, seed, args)


def test_a_generator_of_its_own_is_drawn_from_in_place_too(orv, monkeypatch):
    ours, theirs = random.Random(5), random.Random(5)
    monkeypatch.setattr(orv, "random", ours)
    monkeypatch.setattr(model, "random", theirs)
    random.seed(3)
    before = random.getstate()
    args = (0.1, 100, 10, 100, "u", True)
    assert orv.Orvanta_Percentage(*args) == model.Orvanta_Percentage(*args)
    assert ours.getstate() == theirs.getstate()
    assert random.getstate() == before


def counted(original):
    def counting(*args):
        counting.calls += 1
        return original(*args)

    counting.calls = 0
    return counting


# Each patch keeps the draws honest but counts them: the estimate must follow
# the patched step as often as the model does.
PATCHES = {
    "class getrandbits": (random.Random, "getrandbits", lambda: counted(random.Random.getrandbits)),
    "class _randbelow": (random.Random, "_randbelow", lambda: counted(random.Random._randbelow)),
    "class randrange": (random.Random, "randrange", lambda: counted(random.Random.randrange)),
    "module randint": (random, "randint", lambda: counted(random._inst.randint)),
    "instance getrandbits": (random._inst, "getrandbits", lambda: counted(random._inst.getrandbits)),
}


@pytest.mark.parametrize("name", PATCHES)
def test_a_patched_step_of_randint_is_followed_for_every_draw(orv, monkeypatch, name):
    owner, attribute, make = PATCHES[name]
    args = (0.125, 10.0, 1.0, 10.0)
    results = []
    for fn in (orv.Orvanta_Percentage, model.Orvanta_Percentage):
        with monkeypatch.context() as patched:
            counter = make()
            patched.setattr(owner, attribute, counter, raising=False)
            results.append((seeded(fn, 11, args), counter.calls))
    assert results[0] == results[1]
    assert results[0][1] > 10000
    # Unpatched again: the quick routes come back with the same answers.
    assert seeded(orv.Orvanta_Percentage, 11, args) == results[1][0]


def test_the_same_answers_when_the_generators_layout_is_refused():
    """The layout self-test forced to fail (in a process of its own: its
    verdict stands for the process): the public route gives the model's
    answers and state."""
    settings = [(0.1, 100, 10, 100), (0.005, 2.0, 0.3, 2.0), (1, 100, 10, 50)]
    script = textwrap.dedent(f"""
        import random, sys, types
        for name in ("Rotamo", "Live_Graph"):
            sys.modules[name] = types.ModuleType(name)
        import Orvanta
        for args in {settings!r}:
            random.seed(5)
            estimate = Orvanta.Orvanta_Percentage(*args, "u", True)
            sessions = [Orvanta.Orvanta_Simulator(*args) for _ in range(200)]
            print(repr((estimate, sessions, random.getstate())))
    """)
    env = dict(os.environ, ORVANTA_GENERATOR_SELFTEST="fail")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    for args, line in zip(settings, run.stdout.splitlines(), strict=True):
        random.seed(5)
        estimate = model.Orvanta_Percentage(*args, "u", True)
        sessions = [model.Orvanta_Simulator(*args) for _ in range(200)]
        assert ast.literal_eval(line) == (estimate, sessions, random.getstate())


# --- Interrupted and shared estimates ---------------------------------------------

# An estimate of about 60 ms, long enough for other threads to get their
# turns in the middle of it even on a busy machine. Sessions are replayed by
# the module's own simulator (the model's equal, tested above): the model
# would take seconds for them.
LONG = (0.01, 1000, 100, 1000)
SEED = 424242


def sessions_up_to(states, args):
    """For each state, the number of whole sessions after which the seeded
    generator is in it (None for none)."""
    found = {}
    random.seed(SEED)
    for sessions in range(10001):
        state = random.getstate()
        for i, wanted in enumerate(states):
            if i not in found and state == wanted:
                found[i] = sessions
        if len(found) == len(states):
            break
        Orvanta.Orvanta_Simulator(*args)
    return [found.get(i) for i in range(len(states))]


@pytest.fixture
def short_turns():
    """Other threads get a turn about every 2 ms of an estimate (shorter
    intervals drown in the timers' own jitter)."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-3)
    yield
    sys.setswitchinterval(before)


class InTheMiddle:
    """A thread that waits until the estimate has drawn, then act()s once,
    unless the estimate has ended: an interruption must never reach the test
    outside the estimate."""

    def __init__(self, act):
        random.seed(SEED)
        start = random.getstate()
        self.lock, self.running = threading.Lock(), True

        def watch():
            while random.getstate() == start and self.running:
                time.sleep(0)
            with self.lock:
                if self.running:
                    act()

        self.thread = threading.Thread(target=watch)
        self.thread.start()

    def ended(self):
        with self.lock:
            self.running = False


def test_ctrl_c_leaves_the_generator_after_the_sessions_made_so_far(orv, short_turns):
    seen = []

    def interrupt():
        # The generator read after the interruption: read before, it could
        # lag behind it by the sessions of another turn of the estimate.
        _thread.interrupt_main()
        seen.append(random.getstate())

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        middle = InTheMiddle(interrupt)
        with pytest.raises(KeyboardInterrupt):
            try:
                orv.Orvanta_Percentage(*LONG, "u", True)
            finally:
                middle.ended()
        middle.thread.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    interrupted = random.getstate()
    # What the other thread saw, and where the estimate stopped: each the
    # state after a whole number of sessions.
    seen_at, stopped_at = sessions_up_to([seen[0], interrupted], LONG)
    assert seen_at is not None and stopped_at is not None
    # Stopped at once: the estimate looks for signals every 32 sessions.
    assert 0 < seen_at <= stopped_at <= seen_at + 32 < 10000


def test_another_thread_drawing_in_the_middle_moves_the_estimates_spins(orv, short_turns):
    seen, drawn = [], []

    def draw():
        seen.append(random.getstate())
        drawn.extend([random.randint(0, 36), random.random(), random.getrandbits(7)])

    middle = InTheMiddle(draw)
    try:
        estimate = orv.Orvanta_Percentage(*LONG, "u", True)
    finally:
        middle.ended()
    middle.thread.join()
    after = random.getstate()

    # The sessions, with the same draws made at the same point.
    random.seed(SEED)
    yes, turn = 0, None
    for session in range(10000):
        if turn is None and random.getstate() == seen[0]:
            turn = session
            assert [random.randint(0, 36), random.random(), random.getrandbits(7)] == drawn
        yes += Orvanta.Orvanta_Simulator(*LONG) == "yes"
    assert turn is not None and turn > 0
    assert (estimate, after) == (yes * 100 / 10000, random.getstate())
