#!/usr/bin/env python3
"""What the player's memory costs against another build of its page, run
under Xvfb by bench/player-memory.sh.

    player_memory.py HOST OTHER-HOST MOVIE-FOLDER MOVIE [RUNS]

Both hosts play MOVIE (device text in every family: the faces the page
gives Ruffle) and stand still; PSS of the host, its web process and its
network process is read every second for ten seconds after four of
settling, the median of those readings per process. HOST and OTHER-HOST
alternate, RUNS times each (default 6): the medians and the spread per
process and in all, and the difference of the medians.
"""

import select
import statistics
import subprocess
import sys
import time

from player import process_tree, pss_mib, serve, spread


def standing_still(host, url, settle=4.0, window=10):
    """Process name -> median PSS MiB while the movie stands still."""
    process = subprocess.Popen([host, "--size", "480x320", url], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        deadline = time.monotonic() + 120
        while True:
            ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
            line = process.stdout.readline() if ready else ""
            if not line:
                raise RuntimeError("the movie made no call within 120 s")
            if line.startswith("call "):
                break
        time.sleep(settle)
        readings = {}
        for _ in range(window):
            time.sleep(1)
            for pid in process_tree(process.pid):
                try:
                    with open("/proc/%d/comm" % pid) as comm:
                        name = comm.read().strip()
                except OSError:
                    continue
                readings.setdefault(name, []).append(pss_mib([pid]))
        return {name: statistics.median(values) for name, values in readings.items()}
    finally:
        process.terminate()
        process.wait()


def main(argv):
    host, other, folder, movie = argv[1:5]
    runs = int(argv[5]) if len(argv) > 5 else 6
    server = serve(folder)
    url = "http://127.0.0.1:%d/%s" % (server.server_address[1], movie)
    results = {host: [], other: []}
    for _ in range(runs):
        for which in (host, other):
            results[which].append(standing_still(which, url))
    totals = {}
    for which, label in ((host, "this build"), (other, "the other")):
        names = sorted({name for run in results[which] for name in run})
        totals[which] = [sum(run.values()) for run in results[which]]
        print("%s: all %s" % (label, spread(totals[which], "MiB")))
        for name in names:
            print("  %s %s" % (name, spread([run.get(name, 0) for run in results[which]], "MiB")))
    print("difference of the medians: %+.1f MiB" %
          (statistics.median(totals[host]) - statistics.median(totals[other])))


if __name__ == "__main__":
    main(sys.argv)
