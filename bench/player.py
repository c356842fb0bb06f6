#!/usr/bin/env python3
"""Movie player benchmark, run under Xvfb by bench/player.sh.

    player.py HOST MOVIE-FOLDER [RUNS]

(a) from process start to the first movie call (goal <= 1.5 s), and
(b) the round trip of one movie call with a reply (goal <= 1 ms), the median
    of the 999 gaps between 1000 calls that each wait for their reply;
the median of RUNS runs (default 10) of each.
"""

import http.server
import os
import select
import statistics
import subprocess
import sys
import threading
import time


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = lambda *a, **k: QuietHandler(*a, directory=folder, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_host(host, url, until, timeout=120):
    """Starts the host; returns (seconds from spawn to each call line, [(microseconds, text)])."""
    started = time.monotonic()
    process = subprocess.Popen([host, "--timestamps", "--reply", "ping=<string>pong</string>", url],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    calls, seen = [], []
    try:
        deadline = started + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], deadline - time.monotonic())
            if not ready:
                break
            line = process.stdout.readline()
            if not line:
                break
            if not line.startswith("call "):
                continue
            seen.append(time.monotonic() - started)
            micros, text = line[5:].rstrip("\n").split(" ", 1)
            calls.append((int(micros), text))
            if until in text:
                return seen, calls
        raise RuntimeError("no %r from the player within %d s" % (until, timeout))
    finally:
        process.terminate()
        process.wait()


def main(argv):
    host, movies = argv[1], argv[2]
    runs = int(argv[3]) if len(argv) > 3 else 10
    server = serve(movies)
    base = "http://127.0.0.1:%d/" % server.server_address[1]

    first = []
    for _ in range(runs):
        seen, _ = run_host(host, base + "first_call.swf", 'name="ready"')
        first.append(seen[0])
    print("first movie call after process start: median %.0f ms (min %.0f, max %.0f) over %d runs; goal <= 1500 ms"
          % (1000 * statistics.median(first), 1000 * min(first), 1000 * max(first), runs))

    medians = []
    for _ in range(runs):
        _, calls = run_host(host, base + "round_trip.swf", 'name="done"')
        pings = [micros for micros, text in calls if 'name="ping"' in text]
        if len(pings) != 1000:
            raise RuntimeError("expected 1000 pings, got %d" % len(pings))
        medians.append(statistics.median(b - a for a, b in zip(pings, pings[1:])))
    print("movie call round trip with a reply: median %.3f ms (run medians %.3f to %.3f) over %d runs of 1000 calls; goal <= 1 ms"
          % (statistics.median(medians) / 1000, min(medians) / 1000, max(medians) / 1000, runs))
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
