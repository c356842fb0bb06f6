#!/usr/bin/env python3
"""A loopback peer that answers every connection with fixed bytes.

Prints "port N" on the first line of standard output. Modes:
  respond  read the request up to its blank line, record it, send the
           response file, then close once the client has closed
  silent   read the request, record it, close without a response
  reset    accept and reset the connection at once
"""
import argparse
import socket
import struct
import threading


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def drain_and_close(conn):
    # Closing with unread bytes would reset the connection and could cost
    # the client the end of the response; wait for the client to close.
    try:
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(5)
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()


def serve(conn, args, response):
    if args.mode == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        return
    request = read_request(conn)
    if args.record:
        with open(args.record, "ab") as out:
            out.write(request)
    if args.mode == "respond":
        conn.sendall(response)
    drain_and_close(conn)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["respond", "silent", "reset"], default="respond")
    parser.add_argument("--response")
    parser.add_argument("--record")
    args = parser.parse_args()
    response = b""
    if args.response:
        with open(args.response, "rb") as source:
            response = source.read()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"port {listener.getsockname()[1]}", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, response), daemon=True).start()


if __name__ == "__main__":
    main()
