"""The form's own answers while a flood of odds questions comes in.

Serves a host page on loopback, times the form's GET / and POST /submit with
nothing else going on, then again while 20 clients keep asking heavy /odds
questions, and prints the ratio of the medians (goal: the form answers
within 50 ms during the flood) with how the /odds questions were answered
(solved, or told to come back with 503) and the server's resident memory
before and after (goal: given back).

    .venv/bin/python bench/bench_form_flood.py
"""
import concurrent.futures
import http.client
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from serving import serving  # noqa: E402
from simhost import formserver  # noqa: E402

HEAVY = "/odds?base_unit=0.01&balance=500&goal=50&max_loss=500"
CLIENTS = 20
SAMPLES = 40
FLOOD_SECONDS = 6.0


def resident_mb():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20
    except OSError:
        return float("nan")


def ask(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        conn.request(method, path, body=body, headers=headers)
        response = conn.getresponse()
        response.read()
        return response.status
    finally:
        conn.close()


def form_times(port):
    """(median, worst) of GET / and of POST /submit, in seconds."""
    times = {"GET": [], "POST": []}
    for k in range(SAMPLES):
        started = time.perf_counter()
        if k % 2:
            ask(port, "POST", "/submit", body=b"orvanta_sector=1")
            times["POST"].append(time.perf_counter() - started)
        else:
            ask(port, "GET", "/")
            times["GET"].append(time.perf_counter() - started)
    return {k: (statistics.median(v), max(v)) for k, v in times.items()}


def flood(port, seconds):
    """One client asking heavy questions back to back, as an impatient page would (run in its own process)."""
    answers = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        answers.append(ask(port, "GET", HEAVY))
    return answers


def main():
    with tempfile.TemporaryDirectory() as folder:
        host = os.path.join(folder, "host")
        os.mkdir(host)
        with open(os.path.join(host, "index.html"), "w") as f:
            f.write("<!DOCTYPE html><title>host</title>\n")
        server = formserver.make_server(host, appdata=os.path.join(folder, "appdata"), port=0, quiet=True)
        with serving(server):
            port = server.server_address[1]
            ask(port, "GET", HEAVY)            # the solvers' machinery started once
            idle = form_times(port)
            before = resident_mb()
            # The clients in processes of their own: they must not share the server's interpreter.
            with concurrent.futures.ProcessPoolExecutor(CLIENTS) as clients:
                asked = [clients.submit(flood, port, FLOOD_SECONDS) for _ in range(CLIENTS)]
                time.sleep(1.0)
                busy = form_times(port)
                answers = [a for f in asked for a in f.result()]
            after = resident_mb()
    for method in ("GET", "POST"):
        (im, iw), (bm, bw) = idle[method], busy[method]
        print(f"form {method:4} idle:     median {im * 1000:7.2f} ms, worst {iw * 1000:7.2f} ms")
        print(f"form {method:4} in a flood: median {bm * 1000:7.2f} ms, worst {bw * 1000:7.2f} ms "
              f"({bm / im:.1f}x idle; goal under 50 ms)")
    print(f"odds questions:            {answers.count(200)} solved, {answers.count(503)} told to come back, "
          f"{len(answers) - answers.count(200) - answers.count(503)} other")
    print(f"server's memory:           {before:.0f} MB before the flood, {after:.0f} MB after")


if __name__ == "__main__":
    main()
