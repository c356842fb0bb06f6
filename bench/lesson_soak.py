#!/usr/bin/env python3
"""Memory over a lesson, run by bench/lesson-soak.sh under Xvfb and a
PulseAudio null-sink microphone.

    lesson_soak.py BOOT_MOVIE SECONDS SAMPLE_SECONDS

One client with the remote-control boot movie (tests/pelmo/remote.py) and a
real upload receiver; cycles of RecStart, 2 s of recording, RecStop (both
files complete), RecUpload (UPOK back in the movie) and two layout changes
(full screen and back) run until SECONDS have passed. Every SAMPLE_SECONDS
it prints the PSS of all the client's processes (the client and its web
processes); at the end the first, highest and last figure and the rise.
Exits 1 when a cycle fails.
"""

import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "pelmo"))
sys.path.insert(0, os.path.join(here, "..", "tests", "upload"))
import client_driver as d  # noqa: E402
import receiver_process  # noqa: E402
from player import process_tree, pss_mib  # noqa: E402
from pelmo import mp3_complete, wav_complete  # noqa: E402


def cycle(client, n, wav, mp3):
    client.key("r")
    client.wait_call("RecStart", n)
    time.sleep(2.0)
    client.key("s")
    client.wait_call("RecStop", n)
    d.check(d.wait_until(lambda: wav_complete(wav) and mp3_complete(mp3), 10),
            "cycle %d: the recording files did not complete" % n)
    client.key("u")
    client.wait_call("upok", n)
    for toggle in (2 * n - 1, 2 * n):
        client.key("w")
        client.wait_call("getWinSize", toggle)
        time.sleep(0.5)


def main():
    boot_movie, seconds, sample_seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    work = d.temporary_folder()
    uploads = os.path.join(work, "uploads")
    os.makedirs(uploads)
    receiver, receiver_port = receiver_process.start(uploads)
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = d.ContentSite(site_root)
    client = d.Client(os.path.join(work, "client"), site.url,
                      upload_host="127.0.0.1:%d" % receiver_port)
    samples = []
    try:
        client.wait_call("ready")
        client.find_window()
        wav = os.path.join(client.cwd, "test.wav")
        mp3 = os.path.join(client.cwd, "test.mp3")
        started = time.monotonic()
        next_sample, cycles = started, 0
        while True:
            now = time.monotonic()
            if now >= next_sample:
                pss = pss_mib(process_tree(client.process.pid))
                samples.append(pss)
                print("%6.0f s  %4d cycles  PSS %6.1f MiB" % (now - started, cycles, pss),
                      flush=True)
                next_sample += sample_seconds
            if now - started >= seconds:
                break
            cycles += 1
            cycle(client, cycles, wav, mp3)
        d.check(client.alive(), "the client ended during the lesson")
    finally:
        client.stop()
        site.stop()
        receiver_process.stop(receiver)
        subprocess.run(["rm", "-rf", work])
    settled = samples[1:] or samples
    print("PSS first %.1f MiB, highest %.1f, last %.1f, median after the first %.1f; "
          "rise first to last %+.1f MiB over %d cycles (goal: at most 300 MiB, steady)"
          % (samples[0], max(samples), samples[-1], statistics.median(settled),
             samples[-1] - samples[0], cycles))


if __name__ == "__main__":
    main()
