#!/usr/bin/env python3
"""Hostile course content against the real client under the current X
display: a movie (hostile.py) that tries every way out of the player, with a
service listening on another loopback port and one on 127.0.0.2 (a stand-in
for the school network), and a content site that redirects a course file to
that network. Nothing may reach either listener, no secret may reach the
movie or the cache, no script of the movie's may run in the page, and the
movie's own loads must still arrive."""

import http.server
from xml.sax.saxutils import escape
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client_driver as d  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SWFGEN = os.path.join(d.SOURCE, "tools", "swfgen", "swfgen.py")
SECRET = "SECRET-4711"

# case -> what the movie must receive: the own file's text, or nothing.
LOADS = {
    "ownRelative": "own=relative",
    "ownAbsolute": "own=relative",
    "ownXml": "<own>xml</own>",
    "xmlOtherPort": None,
    "varsOtherPort": None,
    "postOtherPort": None,
    "xmlNetwork": None,
    "varsNetwork": None,
    "redirect": None,
}
OWN_MODULES = ["own_module", "own_clip"]


class Recorder(http.server.ThreadingHTTPServer):
    """Answers every request with the secret, readable from any origin, and
    keeps a line per request."""

    daemon_threads = True

    def __init__(self, address):
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                self.server.requests.append("%s %s" % (self.command, self.path))
                body = SECRET.encode()
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_OPTIONS = do_DELETE = answer

        super().__init__(address, Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://%s:%d/" % self.server_address


class CourseSite(http.server.ThreadingHTTPServer):
    """The content site: the course folder, and a redirect of /redirect/NAME
    to the network listener."""

    daemon_threads = True

    def __init__(self, root, redirect_base):
        self.requests = []

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.server.requests.append(self.path)
                if self.path.startswith("/redirect/"):
                    self.send_response(302)
                    self.send_header("Location", redirect_base + self.path[len("/redirect/"):])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                super().do_GET()

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]


def make_movie(definition, output, **params):
    command = [sys.executable, SWFGEN, definition, "-o", output]
    for name, value in params.items():
        command += ["-D", "%s=%s" % (name, value)]
    subprocess.run(command, check=True)


def publish(root, other, net):
    os.makedirs(os.path.join(root, "data"))
    with open(os.path.join(root, "pelmocfg.xml"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<config><DelMod></DelMod></config>\n')
    make_movie(os.path.join(HERE, "hostile.py"), os.path.join(root, "pelmoboot.swf"),
               other=other, net=net)
    for name in OWN_MODULES:
        make_movie(os.path.join(d.SOURCE, "tests", "movies", "module.py"),
                   os.path.join(root, name + ".swf"), name=name)
    with open(os.path.join(root, "own.txt"), "w") as out:
        out.write("own=relative")
    with open(os.path.join(root, "data", "own.xml"), "w") as out:
        out.write("<own>xml</own>")
    with open(os.path.join(root, "own.mp3"), "wb") as out:
        out.write(b"\xff\xf3" + bytes(400))


def received(client, case):
    """The data argument of the movie's report for a case, as the control wrote it."""
    needle = "<string>%s</string>" % case
    for (_, _, text), _ in client.calls("got"):
        if needle in text:
            return text.split(needle, 1)[1].replace("</arguments></invoke>", "")
    return None


def files_holding(folder, text):
    found = []
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as data:
                if text.encode() in data.read():
                    found.append(path)
    return found


def main():
    work = os.environ.get("PELMO_TEST_WORK") or __import__("tempfile").mkdtemp()
    other = Recorder(("127.0.0.1", 0))
    network = Recorder(("127.0.0.2", 0))
    root = os.path.join(work, "site")
    publish(root, other.base, network.base)
    site = CourseSite(root, network.base)
    client = d.Client(work, site.url)
    failures = []
    try:
        client.wait_call("attacksStarted", timeout=90)
        d.wait_until(lambda: all(received(client, case) is not None
                                 for case, want in LOADS.items() if want), 30)
        d.wait_until(lambda: len(client.calls("loaded")) >= len(OWN_MODULES), 30)
        d.wait_until(lambda: "/own.mp3" in site.requests, 30)
        time.sleep(3)  # what is still on its way arrives now, or never

        for case, want in LOADS.items():
            got = received(client, case)
            expected = "<string>%s</string>" % escape(want) if want else "<undefined/>"
            if got != expected:
                failures.append("%s: the movie got %r, expected %r" % (case, got, expected))
        loaded = sorted(text for (_, _, text), _ in client.calls("loaded"))
        for name in OWN_MODULES:
            if not any("<string>%s</string>" % name in text for text in loaded):
                failures.append("%s.swf did not load from the local server" % name)
        if "/own.mp3" not in site.requests:
            failures.append("the movie's own sound did not reach the local server")
        for listener, what in ((other, "another loopback port"), (network, "127.0.0.2")):
            if listener.requests:
                failures.append("requests reached %s: %s" % (what, listener.requests))
        if client.calls("scriptRan"):
            failures.append("the movie's javascript: address ran in the page")
        if any(SECRET in line for line in client.stderr_lines()):
            failures.append("the secret reached the movie")
        cached = files_holding(client.appdata, SECRET)
        if cached:
            failures.append("the secret reached the cache: %s" % cached)
        log = os.path.join(work, "log", "RunLog.log")
        log_text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
        if log_text.count("Redirect") != 1:
            failures.append("the run log does not say once that the redirect was refused:\n"
                            + log_text)
        if not client.alive():
            failures.append("the client ended")
    finally:
        client.stop()
        site.shutdown()
        other.shutdown()
        network.shutdown()
    if failures:
        d.fail("\n  ".join(["hostile content got out:"] + failures)
               + "\nstderr:\n" + "\n".join(client.stderr_lines()[-40:]))
    print("hostile movies: all cases held")


if __name__ == "__main__":
    main()
