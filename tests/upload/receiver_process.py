"""receiver.py as a child process: started on a free loopback port, stopped
by its PID, and waited on for the requests it stores."""

import os
import subprocess
import sys
import time

RECEIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "receiver.py")
TIMEOUT = 20


def _wait_for_file(path, poll_seconds):
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(poll_seconds)
    return True


def start(folder, *options):
    """(process, port) of a receiver storing into folder, once it listens."""
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen([sys.executable, RECEIVER, "--dir", folder,
                                "--port-file", port_file, *options])
    if not _wait_for_file(port_file, 0.01):
        stop(process)
        raise RuntimeError("receiver.py did not start")
    with open(port_file) as text:
        return process, int(text.read())


def stop(process):
    process.terminate()
    process.wait()


def wait_for_request(folder, n, poll_seconds=0.01):
    """The stored request n's path without extension ("folder/request-n")
    once it is complete, or None when it has not come in time."""
    base = os.path.join(folder, "request-%d" % n)
    return base if _wait_for_file(base + ".times", poll_seconds) else None
