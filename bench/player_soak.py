#!/usr/bin/env python3
"""Start soak of the movie player, run under Xvfb by bench/player-soak.sh.

    player_soak.py HOST MOVIE-FOLDER STARTS

Each start runs the host with --trace on first_call.swf and waits up to 60 s
for its movie call "ready", then 1 s more for a repeated call; a start fails
when the call is missing, comes twice (the movie started again) or the trace
shows a restart of the page. Prints the counts and the failed starts' traces.
"""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player import serve  # noqa: E402


def one_start(host, url):
    process = subprocess.Popen([host, "--trace", url], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    calls, deadline, after = 0, time.monotonic() + 60, None
    try:
        while time.monotonic() < (after or deadline):
            ready, _, _ = select.select([process.stdout], [], [],
                                        max(0, (after or deadline) - time.monotonic()))
            if not ready:
                break
            line = process.stdout.readline()
            if not line:
                break
            if line.startswith("call ") and 'name="ready"' in line:
                calls += 1
                after = after or time.monotonic() + 1.0
    finally:
        process.terminate()
        _, errors = process.communicate()
    return calls, errors


def main(argv):
    host, movies, starts = argv[1], argv[2], int(argv[3])
    server = serve(movies)
    url = "http://127.0.0.1:%d/first_call.swf" % server.server_address[1]
    missing = repeated = restarted = 0
    for start in range(starts):
        calls, errors = one_start(host, url)
        restart = "player restart:" in errors
        missing += calls == 0
        repeated += calls > 1
        restarted += restart
        if calls != 1 or restart:
            print("start %d: %d calls; trace:\n%s" % (start + 1, calls, errors.strip()), flush=True)
    print("%d starts: %d without the first movie call, %d with it repeated, %d with a restart; "
          "goal: none" % (starts, missing, repeated, restarted))
    server.shutdown()
    return 1 if missing or repeated or restarted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
