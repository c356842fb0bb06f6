#!/usr/bin/env python3
"""pelmo-upload against the test receiver, judged by a standard multipart
parser (python3-multipart): fields, file bytes, path and the tool's output."""

import io
import os
import subprocess
import tempfile
import unittest

from multipart.multipart import parse_form

import receiver_process

TOOL = os.path.join(os.environ["PELMO_BIN"], "pelmo-upload")


class Receiver:
    def __init__(self, folder):
        self.dir = folder
        self.process, self.port = receiver_process.start(folder)

    def stop(self):
        receiver_process.stop(self.process)

    def request(self, n):
        base = receiver_process.wait_for_request(self.dir, n)
        if base is None:
            raise AssertionError("request %d never arrived" % n)
        with open(base + ".raw", "rb") as raw:
            return raw.read()


def parse_request(raw):
    """Request line, headers and the parsed form: {name: value} and
    {name: (file name, bytes)}."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().decode()] = value.strip().decode()
    fields, files = {}, {}

    def on_field(field):
        fields[field.field_name.decode()] = field.value

    def on_file(file):
        file.file_object.seek(0)
        files[file.field_name.decode()] = (file.file_name.decode(), file.file_object.read())

    parse_form({"Content-Type": headers["Content-Type"],
                "Content-Length": headers["Content-Length"]},
               io.BytesIO(body), on_field, on_file)
    return lines[0].decode(), headers, body, fields, files


def run_tool(folder, *args, host=None, env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    if host is not None:
        env["PELMO_UPLOAD_HOST"] = host
    else:
        env.pop("PELMO_UPLOAD_HOST", None)
    process = subprocess.Popen([TOOL, *args], cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=120)
    return process.returncode, out.decode(), err.decode()


class PelmoUploadTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = self.scratch.name
        self.receiver = Receiver(tempfile.mkdtemp(dir=self.folder))
        self.host = "127.0.0.1:%d" % self.receiver.port

    def tearDown(self):
        self.receiver.stop()
        self.scratch.cleanup()

    def write_recording(self, size):
        content = os.urandom(size)
        with open(os.path.join(self.folder, "test.mp3"), "wb") as out:
            out.write(content)
        return content

    def test_a_standard_parser_recovers_the_fields_and_the_file(self):
        content = self.write_recording(200_000)
        code, out, _ = run_tool(self.folder, "--uid", "学生7", "--tid", "t 8", "--en", "1",
                                host=self.host)
        self.assertEqual(code, 0)
        self.assertEqual(out, "finished\nSend succeeded\n")
        line, headers, body, fields, files = parse_request(self.receiver.request(1))
        self.assertEqual(line, "POST /Upfile_en.ashx HTTP/1.1")
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual(len(body), 499 + len("学生7".encode()) + 3 + len(content))
        self.assertEqual(headers["User-Agent"], "pelmo-upload")
        self.assertEqual(fields, {"uid": "学生7".encode(), "tid": b"t 8", "Submit": b"hello"})
        # The part ends in CRLF and the trailer begins with one: a strict
        # parser keeps one pair with the file's bytes.
        self.assertEqual(files, {"txtfile": ("test.mp3", content + b"\r\n")})

    def test_without_a_recording_nothing_is_sent(self):
        code, out, err = run_tool(self.folder, "--uid", "u", "--tid", "t", host=self.host)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("cannot read %s: No such file or directory; nothing was sent"
                      % os.path.join(os.path.realpath(self.folder), "test.mp3"), err)
        self.assertFalse([n for n in os.listdir(self.receiver.dir) if n.startswith("request-")])

    def test_an_unreachable_host_finishes_and_fails(self):
        self.write_recording(1000)
        code, out, err = run_tool(self.folder, "--uid", "u", "--tid", "t", host="127.0.0.1:1")
        self.assertEqual((code, out), (1, "finished\nSend failed\n"), err)

    def test_an_unusable_host_is_a_usage_error(self):
        code, out, err = run_tool(self.folder, "--uid", "u", "--tid", "t", host=None)
        self.assertEqual((code, out), (2, ""))
        self.assertIn("no usable upload host ''", err)
        for host in ["127.0.0.1:0", "host:99999", ":80", "a/b"]:
            code, out, err = run_tool(self.folder, "--uid", "u", "--tid", "t", host=host)
            self.assertEqual((code, out), (2, ""), host)
            self.assertIn("invalid value '%s' for PELMO_UPLOAD_HOST: takes HOST or HOST:PORT"
                          % host, err)


class FlushOutboxTest(unittest.TestCase):
    """--flush-outbox sends what a client left in the per-user outbox."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = self.scratch.name
        self.outbox = os.path.join(self.folder, "appdata", "pelmodata", "outbox")
        self.env = {"APPDATA": os.path.join(self.folder, "appdata"),
                    "PELMO_LOG_DIR": os.path.join(self.folder, "log")}

    def tearDown(self):
        self.scratch.cleanup()

    def keep(self, entry_id, uid, created, content):
        entry = os.path.join(self.outbox, entry_id)
        os.makedirs(entry)
        with open(os.path.join(entry, "test.mp3"), "wb") as out:
            out.write(content)
        with open(os.path.join(entry, "job"), "w") as out:
            out.write("uid=%s\ntid=t%%25\nenFlag=1\npath=/Upfile_en.ashx\ncreated=%d\n"
                      % (uid, created))

    def test_entries_go_oldest_first_and_leave_only_when_sent(self):
        import time
        now = int(time.time())
        second, first = os.urandom(5000), os.urandom(7000)
        self.keep("%019d-1-000002" % (now * 10**9 + 2), "second", now, second)
        self.keep("%019d-1-000001" % (now * 10**9 + 1), "first", now, first)

        code, out, _ = run_tool(self.folder, "--flush-outbox", host="127.0.0.1:1",
                                env_extra=self.env)
        self.assertEqual((code, out), (1, "outbox %s: 0 sent, 2 left\n" % self.outbox))
        with open(os.path.join(self.folder, "log", "RunLog.log")) as log:
            lines = log.read().splitlines()
        self.assertEqual(len(lines), 1)
        self.assertIn('kept in the outbox: uid="first", tid="t%"', lines[0])

        receiver = Receiver(tempfile.mkdtemp(dir=self.folder))
        try:
            code, out, err = run_tool(self.folder, "--flush-outbox",
                                      host="127.0.0.1:%d" % receiver.port, env_extra=self.env)
            self.assertEqual((code, out), (0, "outbox %s: 2 sent, 0 left\n" % self.outbox), err)
            for n, (uid, content) in enumerate([("first", first), ("second", second)], 1):
                line, _, _, fields, files = parse_request(receiver.request(n))
                self.assertEqual(line, "POST /Upfile_en.ashx HTTP/1.1")
                self.assertEqual(fields["uid"], uid.encode())
                self.assertEqual(fields["tid"], b"t%")
                self.assertEqual(files, {"txtfile": ("test.mp3", content + b"\r\n")})
            self.assertEqual(os.listdir(self.outbox), [])
        finally:
            receiver.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
