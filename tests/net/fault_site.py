#!/usr/bin/env python3
"""A content site that misbehaves on demand, for download and server tests.

Listens on 127.0.0.1 (port 0 by default), prints "port N" once it listens and
appends every request line with its headers to --log. Paths:

  /files/<path>          the file below --root (query ignored), 404 when missing
  /status/<code>         that status with a short body
  /cut/<total>/<sent>    Content-Length <total>, <sent> body bytes, then close
  /cutnolength/<sent>    no Content-Length, <sent> body bytes, clean close
  /reset/<sent>          no Content-Length, <sent> body bytes, then a reset
  /slow/<n>/<ms>         Content-Length <n>, one byte every <ms> ms
  /slowfile/<ms>/<path>  the file below --root with its Content-Length, in
                         64 KiB pieces <ms> ms apart
  /trickle/<ms>/<n>/...  Content-Length <n> + 1000, one byte every <ms> ms, then
                         a close after <n> bytes ("forever" for <n>: no length,
                         never ends); anything after <n> is ignored
  /endless/...           no Content-Length, 64 KiB blocks as fast as the
                         client takes them, never ends
  /length0               Content-Length: 0
  /redirect/<path>       302 to /files/<path>
  /redirectto/<url>      302 to <url> (percent-decoded)
  /maxactive             "<target> <n>" lines: most requests of one target at once

As a proxy (absolute-form targets "http://host/path"), it answers 407 unless
the request carries Proxy-Authorization, and always 407 for paths holding
"always407"; otherwise it serves the path as above.
"""
import argparse
import http.server
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

log_lock = threading.Lock()
active_lock = threading.Lock()
active = {}
most_active = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self):
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(self.requestline + "\n")
            for name, value in self.headers.items():
                log.write(f"  {name}: {value}\n")

    def send_body(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        if self.path == "/maxactive":
            with active_lock:
                text = "".join(f"{t} {n}\n" for t, n in sorted(most_active.items()))
            self.send_body(200, text.encode(), "text/plain")
            return
        with active_lock:
            active[self.path] = active.get(self.path, 0) + 1
            most_active[self.path] = max(most_active.get(self.path, 0), active[self.path])
        self.released = False
        try:
            self.answer(self.path)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client went away: expected here
        finally:
            self.release()

    # Ends the request's count; called before the last byte goes out, so that
    # a client's next request can never overlap it in the count.
    def release(self):
        if not self.released:
            self.released = True
            with active_lock:
                active[self.path] -= 1

    def answer(self, target):
        if target.startswith("http://"):
            if "always407" in target or "Proxy-Authorization" not in self.headers:
                self.send_body(407, b"proxy login", "text/plain",
                               [("Proxy-Authenticate", 'Basic realm="test"')])
                return
            target = "/" + target.split("/", 3)[3]
        path = urllib.parse.urlsplit(target).path
        parts = path.strip("/").split("/")
        kind = parts[0]
        if kind == "files":
            self.serve_file("/".join(parts[1:]))
        elif kind == "status":
            self.send_body(int(parts[1]), b"status body\n", "text/plain")
        elif kind == "cut":
            total, sent = int(parts[1]), int(parts[2])
            self.send_response(200)
            self.send_header("Content-Length", str(total))
            self.end_headers()
            self.wfile.write(b"c" * sent)
            self.wfile.flush()
            self.close_connection = True
        elif kind == "cutnolength":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"n" * int(parts[1]))
            self.close_connection = True
        elif kind == "reset":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"r" * int(parts[1]))
            self.wfile.flush()
            time.sleep(0.05)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif kind == "slow":
            count, delay = int(parts[1]), int(parts[2]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            for i in range(count):
                if i:
                    time.sleep(delay)
                if i == count - 1:
                    self.release()
                self.wfile.write(b"s")
                self.wfile.flush()
        elif kind == "slowfile":
            self.serve_file("/".join(parts[2:]), int(parts[1]) / 1000.0)
        elif kind == "trickle":
            self.trickle(int(parts[1]) / 1000.0, parts[2])
        elif kind == "endless":
            self.send_response(200)
            self.end_headers()
            block = b"e" * 65536
            while True:
                self.wfile.write(block)
        elif kind == "length0":
            self.send_body(200, b"")
        elif kind == "redirectto":
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(self.path.split("/redirectto/", 1)[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "redirect":
            self.send_response(302)
            self.send_header("Location", "/files/" + "/".join(parts[1:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_body(404, b"no such path\n", "text/plain")

    def trickle(self, delay, count):
        self.send_response(200)
        if count != "forever":
            self.send_header("Content-Length", str(int(count) + 1000))
        self.end_headers()
        sent = 0
        while count == "forever" or sent < int(count):
            self.wfile.write(b"t")
            self.wfile.flush()
            sent += 1
            time.sleep(delay)
        self.close_connection = True

    def serve_file(self, relative, delay=0):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            self.send_body(404, b"missing\n", "text/plain")
            return
        with open(full, "rb") as f:
            body = f.read()
        if not delay:
            self.send_body(200, body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for at in range(0, len(body), 65536):
            if at:
                time.sleep(delay)
            self.wfile.write(body[at:at + 65536])
            self.wfile.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
