"""What the benches share: the best time of a few runs."""
import time


def best(fn, repetitions):
    """(what the last run returned, the shortest of `repetitions` runs in seconds)."""
    out, t = None, float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - start)
    return out, t
