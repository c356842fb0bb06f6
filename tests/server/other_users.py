#!/usr/bin/env python3
"""Attacks on pelmo-serve from another local user (nobody) and from the
pupil's own account (a hostile movie), on a descriptor limit of 64."""
import http.server
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

BIN = os.environ["PELMO_BIN"]
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c"]

# One request; prints the bytes of the answer, or "no connection".
SINGLE = r"""
import socket, sys
try:
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
except OSError:
    print("no connection"); sys.exit()
got = 0
try:
    s.sendall(b"GET /lesson.swf HTTP/1.0\r\n\r\n")
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        got += len(piece)
except OSError:
    pass
print(got)
"""

# Holds up to 2000 connections to the port at once, opening new ones in
# place of the oldest, until its standard input closes; prints the bytes it
# was sent.
FLOOD = r"""
import socket, sys, threading
port = int(sys.argv[1]); held = []; got = 0; stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
print("started", flush=True)
while not stop.is_set():
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        s.sendall(b"GET /lesson.swf HTTP/1.0\r\n\r\n")
        s.setblocking(False)
        held.append(s)
    except OSError:
        pass
    if len(held) >= 2000:
        old = held.pop(0)
        try:
            got += len(old.recv(65536))
        except OSError:
            pass
        old.close()
for s in held:
    try:
        got += len(s.recv(65536))
    except OSError:
        pass
print(got, flush=True)
"""


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def folders_below(root):
    return sorted(os.path.relpath(d, root) for d, _, _ in os.walk(root) if d != root)


def status_field(pid, name):
    """A number of /proc/PID/status: "VmRSS" (KiB), "Threads"."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def main():
    if os.geteuid() != 0:
        print("skipped: acting as another user needs root")
        return
    work = tempfile.mkdtemp()
    os.chmod(work, 0o755)
    site, root, logs = (os.path.join(work, name) for name in ("site", "sz", "log"))
    os.makedirs(site)
    lesson = os.urandom(30000)
    with open(os.path.join(site, "lesson.swf"), "wb") as out:
        out.write(lesson)

    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=site)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    content = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=content.serve_forever, daemon=True).start()

    low_limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
    server = subprocess.Popen(
        [f"{BIN}/pelmo-serve", "--root", root, "--port", "0",
         "--content-url", f"http://127.0.0.1:{content.server_port}/"],
        stdout=subprocess.PIPE, text=True, preexec_fn=low_limit,
        env=dict(os.environ, PELMO_LOG_DIR=logs,
                 # Freed memory counts as freed for the memory figure below.
                 ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"))
    flood = None
    try:
        port = int(server.stdout.readline().split()[1])
        url = f"http://127.0.0.1:{port}/lesson.swf"

        def pupil_load():
            with urllib.request.urlopen(url, timeout=10) as answer:
                return answer.read()

        if pupil_load() != lesson:
            fail("the pupil's first load")

        # Another user gets no byte, and the run log one line. The refusal is
        # a reset, which may come before the connect has returned.
        for _ in range(3):
            other = subprocess.run(NOBODY + [SINGLE, str(port)], capture_output=True, text=True,
                                   timeout=30)
            if other.stdout.strip() not in ("0", "no connection"):
                fail("another user was answered: " + other.stdout + other.stderr)
        log = open(os.path.join(logs, "RunLog.log")).read()
        if log.count("Connection of another user refused.\t[AcceptThread]\t[65534]") != 1:
            fail("run log: " + log)

        # The pupil's loads while another user holds 2000 connections.
        raise_limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
        flood = subprocess.Popen(NOBODY + [FLOOD, str(port)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True, preexec_fn=raise_limit)
        flood.stdout.readline()
        time.sleep(1)
        slowest, most_threads = 0.0, 0
        for _ in range(100):
            start = time.monotonic()
            if pupil_load() != lesson:
                fail("a pupil's load under the flood")
            slowest = max(slowest, time.monotonic() - start)
            most_threads = max(most_threads, status_field(server.pid, "Threads"))
        flood.stdin.close()
        answered = flood.stdout.read().split()
        flood.wait(30)
        if answered != ["0"]:
            fail("the flood was answered: %s" % answered)
        print(f"100 loads under the flood, slowest {slowest * 1000:.0f} ms, "
              f"at most {most_threads} server threads")
        if slowest > 5:
            fail("a load took %.1f s" % slowest)

        # Requests for missing files (the site answers 404) leave no folder.
        def spam(worker):
            for i in range(250):
                try:
                    urllib.request.urlopen(f"http://127.0.0.1:{port}/s{worker}/{i}/x.swf",
                                           timeout=10).read()
                except OSError:
                    pass
        spammers = [threading.Thread(target=spam, args=(w,)) for w in range(8)]
        for spammer in spammers:
            spammer.start()
        for spammer in spammers:
            spammer.join()
        if folders_below(root):
            fail("folders left by failed fetches: %s\nrun log:\n%s"
                 % (folders_below(root)[:5], open(os.path.join(logs, "RunLog.log")).read()))

        # Unfinished headers of the pupil's own account fill no memory: each
        # request buffer grows with what came, up to its bound, and at most
        # the connection cap of them are held.
        before = status_field(server.pid, "VmRSS")
        fillers = []
        for _ in range(200):
            filler = socket.create_connection(("127.0.0.1", port))
            filler.settimeout(2)
            try:
                filler.sendall(b"GET /" + b"a" * 1000000)
            except OSError:
                pass
            fillers.append(filler)
        time.sleep(0.5)
        grown = status_field(server.pid, "VmRSS") - before
        for filler in fillers:
            filler.close()
        print(f"200 unfinished 1 MB headers: the server grew by {grown} KiB")
        if grown > 32 * 1024:
            fail("the server grew by %d KiB" % grown)
        if pupil_load() != lesson:
            fail("the pupil's last load")
    finally:
        if flood and flood.poll() is None:
            flood.kill()
        server.terminate()
        server.wait(10)
        content.shutdown()
        subprocess.run(["rm", "-rf", work])
    print("ok")


main()
