#!/usr/bin/env python3
"""An upload host for tests: stores every request exactly as it arrived.

Listens on a free loopback port and writes the port to --port-file once it
is ready. Request n (from 1, in arrival order) is stored as request-n.raw
(request line, headers and body as received) and request-n.times (monotonic
seconds: first byte, body complete, reply sent). The .times file appears
last, so a reader that waits for it sees the whole request.
"""

import argparse
import os
import socket
import socketserver
import sys
import threading
import time

HEADER_LIMIT = 65536


class Counter:
    def __init__(self):
        self._lock = threading.Lock()
        self._value = 0

    def next(self):
        with self._lock:
            self._value += 1
            return self._value


def write_atomically(path, data):
    part = path + ".part"
    with open(part, "wb") as out:
        out.write(data)
    os.rename(part, path)


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def wants_continue(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"expect" and value.strip().lower() == b"100-continue":
            return True
    return False


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        options = self.server.options
        conn = self.request
        data = conn.recv(65536)
        if not data:
            return
        first_byte = time.monotonic()
        number = self.server.counter.next()
        while b"\r\n\r\n" not in data:
            if len(data) > HEADER_LIMIT:
                return
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        if options.hang_up or number <= options.hang_up_first:
            conn.shutdown(socket.SHUT_RDWR)
            return
        if wants_continue(head):
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        wanted = content_length(head)
        chunks = [body]
        have = len(body)
        while have < wanted:
            chunk = conn.recv(min(1 << 20, wanted - have))
            if not chunk:
                break
            if not options.discard:
                chunks.append(chunk)
            have += len(chunk)
        complete = time.monotonic()
        base = os.path.join(options.dir, "request-%d" % number)
        if options.discard:
            write_atomically(base + ".raw", head + b"\r\n\r\n")
        else:
            write_atomically(base + ".raw", head + b"\r\n\r\n" + b"".join(chunks))
        time.sleep(options.reply_delay)
        reply = b"stored %d" % number
        status = options.status
        conn.sendall(b"HTTP/1.1 %d Status\r\nContent-Type: text/plain\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                     % (status, len(reply), reply))
        responded = time.monotonic()
        write_atomically(base + ".times",
                         b"%.6f %.6f %.6f\n" % (first_byte, complete, responded))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dir", required=True, help="folder for the stored requests")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--reply-delay", type=float, default=0.0, help="seconds before replying")
    parser.add_argument("--status", type=int, default=200, help="HTTP status of the reply")
    parser.add_argument("--hang-up-first", type=int, default=0,
                        help="close the first N requests after their headers")
    parser.add_argument("--hang-up", action="store_true", help="close after the headers")
    parser.add_argument("--discard", action="store_true",
                        help="store the headers only (benchmarks)")
    options = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    server.counter = Counter()
    write_atomically(options.port_file, b"%d\n" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
