"""Two threads at once: estimates with text operations, two estimates on the
one shared generator, and a live session's intake waiting while another
thread saves the form. Nothing crashes and no answer changes."""
import contextlib
import datetime
import io
import os
import random
import threading
import time
import types

import Orvanta
from installer_model import model
from simhost.exact import offline_odds

SETTINGS = (0.1, 100.0, 10.0, 100.0, "user", True)
ROUNDS = 20  # estimates in a row: each takes milliseconds, the threads must overlap


def in_threads(*jobs):
    """Runs each job on its own thread; returns their results, re-raising the
    first failure, and checks that the jobs really ran at the same time."""
    results, errors, spans = [None] * len(jobs), [], [None] * len(jobs)

    def run(i, job):
        start = time.perf_counter()
        try:
            results[i] = job()
        except BaseException as e:  # noqa: BLE001 - handed back to the test's thread
            errors.append(e)
        spans[i] = (start, time.perf_counter())
    threads = [threading.Thread(target=run, args=(i, job)) for i, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
        assert not t.is_alive()
    if errors:
        raise errors[0]
    assert max(start for start, _ in spans) < min(end for _, end in spans), "the jobs did not overlap"
    return results


def test_an_estimate_gives_its_answer_while_another_thread_edits_text(inst, tmp_path):
    def estimates():
        return [Orvanta.Orvanta_Percentage(*SETTINGS) for _ in range(ROUNDS)]

    random.seed(11)
    alone = estimates()
    state = random.getstate()

    def edits():
        # Short enough to be done long before the estimate, and checked line by line against the model.
        done = 0
        for k in range(40):
            mine, theirs = tmp_path / f"m{k}.html", tmp_path / f"e{k}.html"
            for p in (mine, theirs):
                p.write_bytes(b"A\r\nT\rB\n\x00C\n" * 50)
            with contextlib.redirect_stdout(io.StringIO()):
                inst.add_code_after_two_lines(str(mine), "\nF\n", "T")
                model("add_code_after_two_lines")(str(theirs), "\nF\n", "T")
            assert mine.read_bytes() == theirs.read_bytes()
            done += 1
        return done

    random.seed(11)
    estimated, edited = in_threads(estimates, edits)
    assert (estimated, edited) == (alone, 40)
    assert random.getstate() == state


def reached_by_whole_words(seed, state, limit):
    """True when `state` is the generator seeded with `seed` after some number
    of its 32-bit words (up to `limit`): no draw was torn or written back
    half-way."""
    r = random.Random(seed)
    index = state[1][-1]
    for _ in range(625):  # to the same position in the block of 624 words
        if r.getstate()[1][-1] == index:
            break
        r.getrandbits(32)
    for _ in range(limit // 624 + 1):
        if r.getstate() == state:
            return True
        r.getrandbits(32 * 624)  # exactly 624 words further
    return False


def test_two_estimates_on_the_shared_generator():
    # Short sessions (a goal of a few spins) keep the count of words small enough to replay.
    settings = (1, 100.0, 3.0, 100.0, "user", True)
    # How the threads share the draws changes from run to run: each estimate is
    # checked against the exact chance, so wide that a sound one never misses it
    # (6 standard errors: about one run in a million, over the 300 estimates).
    p = offline_odds(*settings[:4]).yes
    random.seed(5)
    both = in_threads(*[lambda: [Orvanta.Orvanta_Percentage(*settings) for _ in range(150)]] * 2)
    for estimate in both[0] + both[1]:
        assert 0.0 <= estimate <= 100.0 and round(estimate * 100) / 100 == estimate
        assert abs(estimate / 100 - p) <= 6 * (p * (1 - p) / 10000) ** 0.5 + 1e-4
    assert reached_by_whole_words(5, random.getstate(), 30_000_000)


def test_the_intake_waits_while_another_thread_saves_the_form(host, log, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form = tmp_path / "Dallvik_Roulette" / "form_data.txt"
    form.parent.mkdir()
    form.write_bytes(b"")  # consumed by an earlier session
    host.answers.update(is_light=False, can_I_bet=True, bet_time_closed=True, result_check=11, max_bets=[5],
                        optimize_bet_placement="Old way", find_best_combination={0.5: 1},
                        format_time=lambda s: "0 s", get_base_units=[0.5])
    monkeypatch.setattr(Orvanta, "datetime", types.SimpleNamespace(now=lambda: datetime.datetime(2026, 1, 9)))

    def save_form():
        time.sleep(0.3)
        # As the host's form server saves it: the whole document, then the name.
        part = form.with_name("form_data.tmp")
        part.write_text('{"orvanta_sector": "3", "orvanta_progression": "2"}')
        os.replace(part, form)
        return "saved"

    def session():
        Orvanta.Orvanta_Strategy("c", "t", "EUR", 0.5, 100, 10, 50, 0, "to@x", "v", False)
        return "played"

    assert in_threads(session, save_form) == ["played", "saved"]
    # The session played the saved settings: sector 3 (centre 11) at twice the base unit.
    assert ("click_on_the_wheel", ("c", "t", 11)) in log
    assert ("optimize_bet_placement", ("c", "t", "EUR", 13, 13.0, "v")) in log
    assert form.read_bytes() != b""  # the submission that ended the wait stays for the next session
