#!/usr/bin/env python3
"""pelmo's two speed goals, under Xvfb with the real player:

1. launch to the boot movie's first movie call, median of RUNS launches
   (goal: at most 1.0 s);
2. RecStop to both recording files complete inside the running client,
   median of RUNS recordings with a PulseAudio microphone (goal: at most
   500 ms). The time of RecStop is the client's own trace of the call; the
   files count as complete once the WAV header counts every byte and the MP3
   file stops changing with its Info tag written.

    pelmo.py BOOT_MOVIE launch|stop RUNS
    pelmo.py BOOT_MOVIE compare RUNS OTHER_BIN [SETTINGS_DELAY_MS]
    pelmo.py BOOT_MOVIE memory RUNS
    pelmo.py BOOT_MOVIE trace [SETTINGS_DELAY_MS]

trace: one launch with PELMO_TRACE=startup: each step of the start-up and
of the page, in milliseconds since the launch.

memory: PSS of every process at rest (the boot movie standing still after
its first call), the client and the floor alternating, RUNS each: the
median per process of readings every second for ten seconds after four of
settling, with the spread, and the mappings that hold the most of the host
process's PSS in the last run of each; the floor also with the client's
cache model (WebKit's smallest memory cache).

compare: launch to the first call of the client in PELMO_BIN and of the one
in OTHER_BIN (an earlier build, say), alternating, RUNS each, from a content
site that answers the settings file after SETTINGS_DELAY_MS (default 0: a
school's content site is farther than this one); prints both lists and
medians with their ranges. When PELMO_BIN holds bench_plain_player_host (a
build with PELMO_BUILD_BENCH), the floor runs in the same rounds: a plain
WebKitGTK window on the same player page, Ruffle, configuration and movie,
served by a plain HTTP site, with nothing of the client around it."""

import functools
import http.server
import json
import threading

import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "pelmo"))
import client_driver as d  # noqa: E402
from player import process_tree, pss_mib, spread  # noqa: E402


def wav_complete(path):
    try:
        with open(path, "rb") as wav:
            header = wav.read(46)
        size = os.path.getsize(path)
    except OSError:
        return False
    return len(header) == 46 and size > 46 and struct.unpack_from("<I", header, 4)[0] + 8 == size


def mp3_complete(path):
    # The Info tag is written over the first frame when the stream closes.
    try:
        with open(path, "rb") as mp3:
            head = mp3.read(4096)
    except OSError:
        return False
    return b"Info" in head or b"Xing" in head


def first_call(folder, site):
    client = d.Client(folder, site.url)
    try:
        d.check(d.wait_until(client.first_call_seconds, 30), "no movie call")
        return client.first_call_seconds()
    finally:
        client.stop()


def launch(work, boot_movie, runs):
    times = []
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = d.ContentSite(site_root)
    try:
        for run in range(runs):
            times.append(first_call(os.path.join(work, "run%d" % run), site))
    finally:
        site.stop()
    return times


class SlowSettingsSite:
    """The content site, with the settings file answered after a delay."""

    def __init__(self, root, delay):
        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                if self.path.endswith("pelmocfg.xml"):
                    time.sleep(delay)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=root))
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


FLOOR_TIMELINE = """setTimeout(() => fetch("timeline", { method: "POST", body: JSON.stringify(
    performance.getEntries().map((e) => [e.entryType, e.name.replace(/^.*\\//, ""),
        performance.timeOrigin + e.startTime, performance.timeOrigin + e.startTime + e.duration]))
}), 2500);
"""


class FloorSite:
    """The player page, Ruffle, the font and the movie over plain HTTP; the
    page loads the movie at once and its first movie call (the page's POST
    to "bridge") is the time taken."""

    def __init__(self, root, player_folder, boot_movie):
        shutil.copytree(player_folder, root)
        shutil.copy(boot_movie, os.path.join(root, "pelmoboot.swf"))
        with open(os.path.join(root, "floor.js"), "w") as out:
            out.write('pelmo.load(new URL("pelmoboot.swf", document.baseURI).href);\n')
            # The page's timeline, for the trace: its resources and marks.
            out.write(FLOOR_TIMELINE)
        page = os.path.join(root, "index.html")
        with open(page, encoding="utf-8") as text:
            html = text.read()
        mark = '<script src="player.js"></script>'
        d.check(mark in html, "index.html changed: update the floor in bench/pelmo.py")
        with open(page, "w", encoding="utf-8") as out:
            out.write(html.replace(mark, mark + '\n<script src="floor.js"></script>'))
        self.first_call = None
        self.requests = []  # (monotonic seconds, path) of each GET
        self.timeline = None  # what floor.js posts: kind, name, from and to in epoch ms
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                site.requests.append((time.monotonic(), self.path))
                super().do_GET()

            def do_POST(self):
                if self.path.endswith("/timeline"):
                    body = self.rfile.read(int(self.headers["Content-Length"]))
                    site.timeline = json.loads(body)
                elif site.first_call is None:
                    site.first_call = time.monotonic()
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        Handler.extensions_map = dict(Handler.extensions_map, **{".wasm": "application/wasm"})
        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=root))
        self.url = "http://127.0.0.1:%d/index.html" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def launch(self, host, at_rest=None, options=()):
        """Seconds from launch to the first movie call; at_rest(pid), when
        given, is called with the running host's process id after that."""
        self.first_call = None
        self.requests = []
        started = self.started = time.monotonic()
        process = subprocess.Popen([host, *options, self.url], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            d.check(d.wait_until(lambda: self.first_call, 30), "no movie call in the floor")
            if at_rest:
                at_rest(process.pid)
            return self.first_call - started
        finally:
            process.terminate()
            process.wait()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def compare(work, boot_movie, runs, other_bin, delay):
    times = {d.BIN: [], other_bin: []}
    floor_host = os.path.join(d.BIN, "bench_plain_player_host")
    floor = None
    if os.path.exists(floor_host):
        floor = FloorSite(os.path.join(work, "floor"), os.path.join(d.BIN, "player"),
                          boot_movie)
    floor_times = []
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = SlowSettingsSite(site_root, delay)
    try:
        for run in range(runs):
            for bin_folder in times:
                d.BIN = bin_folder
                folder = os.path.join(work, "run%d-%d" % (run, len(times[bin_folder])))
                times[bin_folder].append(first_call(folder + os.path.basename(bin_folder), site))
            if floor:
                floor_times.append(floor.launch(floor_host))
    finally:
        site.stop()
        if floor:
            floor.stop()
    if floor_times:
        times["floor (plain WebKitGTK page)"] = floor_times
    for bin_folder, values in times.items():
        print("%s: %s ms; median %.0f ms (%.0f-%.0f)" % (
            bin_folder, " ".join("%.0f" % (t * 1000) for t in values),
            statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000))


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return None


def uss_mib(pid):
    """The pages of the process alone: unlike PSS, not lowered by other
    programs on the machine that map the same libraries."""
    kib = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            kib = sum(int(line.split()[1]) for line in rollup
                      if line.startswith(("Private_Clean:", "Private_Dirty:")))
    except OSError:
        pass
    return kib / 1024


def pss_at_rest(pid, settle=4.0, window=10):
    """Process name -> median PSS MiB of the tree under pid, at rest, and
    "NAME (USS)" -> its median USS."""
    time.sleep(settle)
    readings = {}
    for _ in range(window):
        time.sleep(1)
        for member in process_tree(pid):
            name = process_name(member)
            if name:
                readings.setdefault(name, []).append(pss_mib([member]))
                readings.setdefault(name + " (USS)", []).append(uss_mib(member))
    return {name: statistics.median(values) for name, values in readings.items()}


def pss_by_mapping(pid, count=12):
    """The mappings of one process holding the most PSS: (MiB, name)."""
    totals = {}
    name = "?"
    try:
        with open("/proc/%d/smaps" % pid) as smaps:
            for line in smaps:
                fields = line.split()
                if fields and "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                    name = fields[5] if len(fields) > 5 else "[anonymous]"
                elif fields and fields[0] == "Pss:":
                    totals[name] = totals.get(name, 0) + int(fields[1])
    except OSError:
        return []
    ranked = sorted(totals.items(), key=lambda item: -item[1])
    return [(kib / 1024, mapping) for mapping, kib in ranked[:count]]


def memory(work, boot_movie, runs):
    floor_host = os.path.join(d.BIN, "bench_plain_player_host")
    floor = FloorSite(os.path.join(work, "floor"), os.path.join(d.BIN, "player"), boot_movie)
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = d.ContentSite(site_root)
    results = {"client": [], "floor": [], "floor, the client's cache model": []}
    mappings = {}

    def measure(which, pid):
        results[which].append(pss_at_rest(pid))
        mappings[which] = pss_by_mapping(pid)

    try:
        for run in range(runs):
            client = d.Client(os.path.join(work, "run%d" % run), site.url)
            try:
                d.check(d.wait_until(client.first_call_seconds, 30), "no movie call")
                measure("client", client.process.pid)
            finally:
                client.stop()
            floor.launch(floor_host, lambda pid: measure("floor", pid))
            floor.launch(floor_host, lambda pid: measure("floor, the client's cache model", pid),
                         ["--document-viewer"])
    finally:
        site.stop()
        floor.stop()
    for which, runs_of in results.items():
        names = sorted({name for run in runs_of for name in run})
        print("%s: all %s" % (which, spread([sum(v for n, v in run.items() if "USS" not in n)
                                              for run in runs_of], "MiB")))
        print("%s: all USS %s" % (which, spread([sum(v for n, v in run.items() if "USS" in n)
                                                  for run in runs_of], "MiB")))
        for name in names:
            print("  %s %s" % (name, spread([run.get(name, 0) for run in runs_of], "MiB")))
    for which, ranked in mappings.items():
        print("%s host process, PSS by mapping:" % which)
        for mib, mapping in ranked:
            print("  %7.2f MiB %s" % (mib, mapping))
    print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


def trace(work, boot_movie, delay):
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = SlowSettingsSite(site_root, delay)
    floor = FloorSite(os.path.join(work, "floor"), os.path.join(d.BIN, "player"), boot_movie)
    floor_host = os.path.join(d.BIN, "bench_plain_player_host")
    # The first start after a build reads its files cold: one of each first.
    first_call(os.path.join(work, "warm"), site)
    floor.launch(floor_host)
    client = d.Client(os.path.join(work, "client"), site.url,
                      extra_env={"PELMO_TRACE": "startup"}, trace=False)
    try:
        d.check(d.wait_until(lambda: any(text.startswith("page navigation") for _, kind, text in client.trace()
                                         if kind == "start-up"), 30),
                "no first movie call:\n" + "\n".join(client.stderr_lines()))
        time.sleep(0.5)
        # The trace's 0 ms is the program's start, a moment after the launch.
        zero = (client.trace_clock_offset() - client.started) * 1000
        print("%6.0f ms  launched" % 0)
        print("%6.0f ms  the program's static objects (the trace's 0 ms)" % zero)
        for ms, kind, text in client.trace():
            if kind == "start-up":
                print("%6.0f ms  %s" % (zero + ms, on_launch_clock(text, zero)))
    finally:
        client.stop()
        site.stop()
    try:
        print("the floor, its requests:")
        ms = floor.launch(floor_host, lambda pid: d.wait_until(lambda: floor.timeline, 10))
        started_epoch_ms = (time.time() - (time.monotonic() - floor.started)) * 1000
        lines = [((at - floor.started) * 1000, path) for at, path in floor.requests]
        lines.append((ms * 1000, "first movie call"))
        for kind, name, begin, end in floor.timeline or []:
            if name not in ("bridge", "timeline"):
                lines.append((begin - started_epoch_ms, "page %s %s: %.0f to %.0f ms" % (
                    kind, name, begin - started_epoch_ms, end - started_epoch_ms)))
        for at, text in sorted(lines):
            print("%6.0f ms  %s" % (at, text))
    finally:
        floor.stop()


def on_launch_clock(text, zero):
    """The page's "A to B ms" on the program's clock, moved to the launch's."""
    match = re.search(r"(-?\d+) to (-?\d+) ms$", text)
    if not match:
        return text
    return "%s%.0f to %.0f ms" % (text[:match.start()], int(match.group(1)) + zero,
                                  int(match.group(2)) + zero)


def stop(work, boot_movie, runs):
    times = []
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = d.ContentSite(site_root)
    client = d.Client(os.path.join(work, "client"), site.url)
    try:
        client.wait_call("ready")
        client.find_window()
        wav = os.path.join(client.cwd, "test.wav")
        mp3 = os.path.join(client.cwd, "test.mp3")
        for run in range(runs):
            client.key("r")
            client.wait_call("RecStart", run + 1)
            time.sleep(2.0)
            client.key("s")
            (ms, _, _), _ = client.wait_call("RecStop", run + 1)
            done = d.wait_until(lambda: wav_complete(wav) and mp3_complete(mp3) and
                                time.monotonic(), 10, 0.002)
            d.check(done, "the files did not complete")
            stopped_at = client.trace_clock_offset() + ms / 1000.0
            times.append(done - stopped_at)
            time.sleep(0.3)
    finally:
        client.stop()
        site.stop()
    return times


def main():
    boot_movie, what = sys.argv[1], sys.argv[2]
    work = d.temporary_folder()
    if what == "trace":
        try:
            trace(work, boot_movie, float(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.0)
        finally:
            subprocess.run(["rm", "-rf", work])
        return
    runs = int(sys.argv[3])
    if what == "compare":
        try:
            delay = float(sys.argv[5]) / 1000 if len(sys.argv) > 5 else 0.0
            compare(work, boot_movie, runs, os.path.abspath(sys.argv[4]), delay)
        finally:
            subprocess.run(["rm", "-rf", work])
        return
    if what == "memory":
        try:
            memory(work, boot_movie, runs)
        finally:
            subprocess.run(["rm", "-rf", work])
        return
    try:
        times = (launch if what == "launch" else stop)(work, boot_movie, runs)
    finally:
        subprocess.run(["rm", "-rf", work])
    print(" ".join("%.0f" % (t * 1000) for t in times))
    print("%.0f" % (statistics.median(times) * 1000))


if __name__ == "__main__":
    main()
