#!/usr/bin/env python3
"""Movie player benchmark, run under Xvfb by bench/player.sh.

    player.py HOST MOVIE-FOLDER [RUNS [ANCHOR-HOST DEMO-SITE [IDLE-RUNS [NAME=HOST...]]]]

(a) from process start to the first movie call (goal <= 1.0 s), and
(b) the round trip of one movie call with a reply (goal <= 1 ms), the median
    of the 999 gaps between 1000 calls that each wait for their reply;
the median of RUNS runs (default 10) of each. With an anchor and the demo
site: (c) the demo's boot movie standing still, CPU in cores and PSS in MiB of
the host and its web processes, for HOST and ANCHOR-HOST (--gl-compositing)
alternating, IDLE-RUNS runs each (default 5; goal: at most 0.5 cores and 8x
less than the anchor, at most 300 MiB), and (d) the same with the window
unmapped (goal: nothing drawn, a small fraction of (c)); and (e) each
NAME=HOST, another configuration of the page, e.g. another renderer of
Ruffle's, painted as the player is. PSS is read every second of the window: the
median and the highest of those readings, since the page's garbage comes and
goes between the engine's collections.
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


HZ = os.sysconf("SC_CLK_TCK")


def process_tree(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo += children.get(pid, [])
    return tree


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / HZ


def pss_mib(pids):
    kib = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as rollup:
                kib += sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except OSError:
            pass
    return kib / 1024


def idle_run(host, url, extra, settle=4.0, window=10, hidden=False, env=None):
    """(cores, median PSS MiB, highest PSS MiB) of the host's processes while
    the movie stands still, PSS read every second."""
    process = subprocess.Popen([host, "--size", "970x607"] + extra + [url],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True,
                               env=dict(os.environ, **(env or {})))
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], deadline - time.monotonic())
            line = process.stdout.readline() if ready else ""
            if not line:
                raise RuntimeError("the demo made no movie call within 120 s")
            if line.startswith("call "):
                break
        if hidden:
            subprocess.run("xdotool search --name '^pelmo player test$' | head -n 1 | "
                           "xargs -r xdotool windowunmap", shell=True, check=True)
        time.sleep(settle)
        pids = process_tree(process.pid)
        before, started = cpu_seconds(pids), time.monotonic()
        readings = []
        for _ in range(window):
            time.sleep(1)
            readings.append(pss_mib(process_tree(process.pid)))
        pids = process_tree(process.pid)
        cores = (cpu_seconds(pids) - before) / (time.monotonic() - started)
        return cores, statistics.median(readings), max(readings)
    finally:
        process.terminate()
        process.wait()


def spread(values, unit):
    return "median %.2f %s (%.2f to %.2f)" % (statistics.median(values), unit, min(values), max(values))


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
    print("first movie call after process start: median %.0f ms (min %.0f, max %.0f) over %d runs; goal <= 1000 ms"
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
    if len(argv) > 5:
        idle(host, argv[4], argv[5], int(argv[6]) if len(argv) > 6 else 5,
             [pair.split("=", 1) for pair in argv[7:]])


def memory(results):
    return "PSS %s, highest %s" % (spread([m for _, m, _ in results], "MiB"),
                                   spread([h for _, _, h in results], "MiB"))


# The engine's own garbage collection sizing, as before the player set it.
OLD_ENGINE = {"JSC_forceRAMSize": "0"}


def idle(host, anchor, site, runs, others):
    server = serve(site)
    url = "http://127.0.0.1:%d/pelmoboot.swf" % server.server_address[1]
    player, floor, hidden = [], [], []
    other = {name: [] for name, _ in others}
    for _ in range(runs):
        player.append(idle_run(host, url, []))
        floor.append(idle_run(anchor, url, ["--gl-compositing"], env=OLD_ENGINE))
        hidden.append(idle_run(host, url, [], hidden=True))
        for name, other_host in others:
            other[name].append(idle_run(other_host, url, []))
    cores = [c for c, _, _ in player]
    anchor_cores = [c for c, _, _ in floor]
    ratios = [a / max(p, 1e-3) for p, a in zip(cores, anchor_cores)]
    print("demo standing still, player: %s, %s over %d runs; goal <= 0.5 cores, <= 300 MiB"
          % (spread(cores, "cores"), memory(player), runs))
    print("demo standing still, anchor: %s, %s" % (spread(anchor_cores, "cores"), memory(floor)))
    print("anchor / player CPU: %s; goal >= 8" % spread(ratios, "x"))
    print("demo with the window unmapped, player: %s, %s"
          % (spread([c for c, _, _ in hidden], "cores"), memory(hidden)))
    for name, results in other.items():
        print("demo standing still, %s: %s, %s"
              % (name, spread([c for c, _, _ in results], "cores"), memory(results)))
    print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
