#!/usr/bin/env python3
"""Recording upload throughput: pelmo-upload against curl -F, same file, same
receiver, alternating runs.

Throughput is the body's bytes over the time the receiver spent taking them
in (first byte to last byte), so process start-up and the worker's designed
100 ms wait after the transfer are not counted; wall times are shown beside.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "upload"))
import receiver_process  # noqa: E402


def request_figures(folder, n):
    """(body bytes, seconds from first to last byte) of request n."""
    base = receiver_process.wait_for_request(folder, n, poll_seconds=0.001)
    if base is None:
        raise RuntimeError("request %d never arrived" % n)
    with open(base + ".raw", "rb") as raw:
        head = raw.read()
    length = 0
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    with open(base + ".times") as text:
        first, complete, _ = (float(x) for x in text.read().split())
    return length, complete - first


def timed(command, cwd, env):
    started = time.monotonic()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="folder holding pelmo-upload")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--mib", type=int, default=5, help="size of test.mp3 in MiB")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        store = os.path.join(work, "requests")
        os.mkdir(store)
        with open(os.path.join(work, "test.mp3"), "wb") as out:
            out.write(os.urandom(options.mib << 20))
        receiver, port = receiver_process.start(store, "--discard")
        try:
            env = dict(os.environ, PELMO_UPLOAD_HOST="127.0.0.1:%d" % port)
            url = "http://127.0.0.1:%d/Upfile.ashx" % port
            clients = {
                "pelmo-upload": [os.path.join(options.bin, "pelmo-upload"),
                                 "--uid", "12345", "--tid", "678"],
                # No "Expect: 100-continue" round trip, as pelmo sends none.
                "curl -F": ["curl", "-sS", "-o", "/dev/null", "-H", "Expect:",
                            "-F", "uid=12345", "-F", "tid=678", "-F", "txtfile=@test.mp3",
                            "-F", "Submit=hello", url],
            }
            rates = {name: [] for name in clients}
            walls = {name: [] for name in clients}
            n = 0
            for _ in range(options.runs + 2):  # two warm-up rounds
                for name, command in clients.items():
                    wall = timed(command, work, env)
                    n += 1
                    length, seconds = request_figures(store, n)
                    if n > 2 * len(clients):
                        rates[name].append(length / seconds / (1 << 20))
                        walls[name].append(wall * 1000)
        finally:
            receiver_process.stop(receiver)

    print("%d MiB upload to the loopback receiver, %d runs each (median, [min..max])"
          % (options.mib, options.runs))
    for name in clients:
        r, w = rates[name], walls[name]
        print("  %-13s %8.0f MiB/s [%6.0f..%6.0f]   wall %6.1f ms"
              % (name, statistics.median(r), min(r), max(r), statistics.median(w)))
    ratio = statistics.median(rates["pelmo-upload"]) / statistics.median(rates["curl -F"])
    print("  throughput ratio pelmo-upload / curl -F: %.2f (goal: at least 0.90)" % ratio)
    return 0 if ratio >= 0.9 else 1


if __name__ == "__main__":
    sys.exit(main())
