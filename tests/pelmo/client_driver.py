"""Drives a running pelmo from outside, as a pupil and a test would: starts
it under the current X display against a content site, reads the bridge
trace it writes on standard error, presses keys with xdotool and measures
its window with xwininfo."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ.get("PELMO_BIN", "")
SOURCE = os.environ.get("PELMO_SOURCE_DIR", "")
TRACE_LINE = re.compile(
    r"^\[ *(\d+) ms\] (movie call|reply|no reply|host call|host answer|player|player restart|start-up)(?:: ?(.*))?$")
# The one line a run may add on standard error, as docs/school-it.md names it:
# without a session bus (these tests' display servers have none, a desktop
# always has one) WebKit's web process says so once a movie's sound starts,
# after an empty line. Where no sound can play, the movie sound is off and
# not even this line appears.
NO_SESSION_BUS = re.compile(
    r"^\*\* \(WebKitWebProcess:\d+\): WARNING \*\*: \d\d:\d\d:\d\d\.\d{3}: "
    r"Unable to get session D-Bus address: .+$")
TIMEOUT = 30
# Ruffle compiles its 14 MB WebAssembly core on every start: the first movie
# call may take this long on a loaded machine (the player tests wait as long).
START_TIMEOUT = 90


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def wait_until(predicate, timeout=TIMEOUT, poll=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(poll)
    return predicate()


def focus(window):
    """Gives the window the keyboard. xdotool's --sync alone waits for ever
    when the focus never arrives (the window went, or the server is slow to
    say so): the wait is bounded."""
    try:
        subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True,
                       timeout=10)
    except subprocess.TimeoutExpired:
        pass


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def socket_exists(inode):
    """Whether a TCP socket with this inode is open anywhere on the machine."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            if any(row.split()[9] == str(inode) for row in rows):
                return True
    return False


def port_accepts(port):
    with socket.socket() as probe:
        probe.settimeout(2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class ContentSite:
    """python3's http.server on a folder, stopped by its PID."""

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_until(lambda: port_accepts(self.port), 10), "content site did not start")

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def stop(self):
        self.process.terminate()
        self.process.wait()


def publish_course(root, boot_movie):
    os.makedirs(os.path.join(root, "A"), exist_ok=True)
    with open(os.path.join(root, "pelmocfg.xml"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  "<config><DelMod><A>1</A></DelMod><Client>0.1.0</Client></config>\n")
    shutil.copy(boot_movie, os.path.join(root, "pelmoboot.swf"))
    with open(os.path.join(root, "A", "page.xml"), "w") as out:
        out.write("<page>A</page>\n")


class Client:
    """One pelmo process with its own data folder and working folder."""

    def __init__(self, work, content_url, upload_host="127.0.0.1:9", trace=True, extra_env=None):
        self.work = work
        self.appdata = os.path.join(work, "appdata")
        self.cwd = os.path.join(work, "cwd")
        os.makedirs(self.appdata, exist_ok=True)
        os.makedirs(self.cwd, exist_ok=True)
        env = dict(os.environ)
        # A desktop configuration of its own: another program's files there
        # (an input method's address, say) must not reach this one.
        env.update({"APPDATA": self.appdata, "PELMO_UNATTENDED": "1",
                    "PELMO_LOG_DIR": os.path.join(work, "log"),
                    "XDG_CONFIG_HOME": os.path.join(work, "config")})
        # None removes a variable (DISPLAY, for a native Wayland start).
        for name, value in (extra_env or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        command = [os.path.join(BIN, "pelmo"), "--content-url", content_url,
                   "--upload-host", upload_host]
        if trace:
            command.append("--trace-bridge")
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, cwd=self.cwd, env=env, stderr=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, errors="replace")
        self.lines = []
        self.read_times = []  # monotonic seconds at which each line arrived
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.window = None

    def _read(self):
        for line in self.process.stderr:
            arrived = time.monotonic()
            with self._lock:
                self.lines.append(line.rstrip("\n"))
                self.read_times.append(arrived)

    def stderr_lines(self):
        with self._lock:
            return list(self.lines)

    def trace(self):
        """(ms, kind, text) of every bridge trace line so far."""
        entries = []
        for line in self.stderr_lines():
            match = TRACE_LINE.match(line)
            if match:
                entries.append((int(match.group(1)), match.group(2), match.group(3) or ""))
        return entries

    def first_call_seconds(self):
        """Seconds from the start of the process to the first movie call's
        line, or None."""
        with self._lock:
            for line, arrived in zip(self.lines, self.read_times):
                match = TRACE_LINE.match(line)
                if match and match.group(2) == "movie call":
                    return arrived - self.started
        return None

    def trace_clock_offset(self):
        """Monotonic seconds at the trace's 0 ms: each line arrives a moment
        after it was written, so the smallest difference is the closest."""
        with self._lock:
            pairs = [(arrived, TRACE_LINE.match(line)) for line, arrived in
                     zip(self.lines, self.read_times)]
        return min(arrived - int(m.group(1)) / 1000.0 for arrived, m in pairs if m)

    def noise(self):
        """Lines on standard error that are neither trace lines, messages nor
        the session bus warning (with its empty line)."""
        lines = self.stderr_lines()
        noise = []
        for index, line in enumerate(lines):
            if TRACE_LINE.match(line) or line.startswith("message: ") or NO_SESSION_BUS.match(line):
                continue
            if line == "" and index + 1 < len(lines) and NO_SESSION_BUS.match(lines[index + 1]):
                continue
            noise.append(line)
        return noise

    def messages(self):
        return [line for line in self.stderr_lines() if line.startswith("message: ")]

    def calls(self, name):
        """The entries that follow each movie call of this name: (call, reply)."""
        # Start-up steps (PELMO_TRACE=startup) may come between a call and its reply.
        entries = [entry for entry in self.trace() if entry[1] != "start-up"]
        found = []
        needle = '<invoke name="%s"' % name
        for i, (ms, kind, text) in enumerate(entries):
            if kind == "movie call" and text.startswith(needle):
                reply = entries[i + 1] if i + 1 < len(entries) else None
                found.append(((ms, kind, text), reply))
        return found

    def wait_call(self, name, count=1, timeout=None):
        if timeout is None:
            timeout = TIMEOUT if self.trace() else START_TIMEOUT
        calls = wait_until(lambda: len(self.calls(name)) >= count and
                           all(reply for _, reply in self.calls(name)[:count]), timeout)
        check(calls, "no movie call %s (%d) in time; stderr:\n%s"
              % (name, count, "\n".join(self.stderr_lines()[-30:])))
        return self.calls(name)[count - 1]

    def reply(self, name):
        _, reply = self.wait_call(name)
        return reply[2] if reply[1] == "reply" else None

    def find_window(self):
        def search():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                     str(self.process.pid)], capture_output=True, text=True)
            ids = result.stdout.split()
            return ids[0] if ids else None
        self.window = wait_until(search, TIMEOUT, 0.05)
        check(self.window, "no visible window")
        return self.window

    def geometry(self):
        """(x, y, width, height) of the window, measured by xwininfo."""
        info = subprocess.run(["xwininfo", "-id", self.window], capture_output=True,
                              text=True).stdout
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            match = re.search(r"^\s*%s:\s*(-?\d+)" % label, info, re.M)
            values[key] = int(match.group(1)) if match else None
        return values["x"], values["y"], values["width"], values["height"]

    def frame_extents(self):
        """(left, top, right, bottom) of the window manager's frame, zeros
        without one."""
        out = subprocess.run(["xprop", "-id", self.window, "_NET_FRAME_EXTENTS"],
                             capture_output=True, text=True).stdout
        match = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", out)
        if not match:
            return 0, 0, 0, 0
        left, right, top, bottom = (int(v) for v in match.groups())
        return left, top, right, bottom

    def has_icon(self, window=None):
        out = subprocess.run(["xprop", "-id", window or self.window, "_NET_WM_ICON"],
                             capture_output=True, text=True).stdout
        # xprop draws the icon it finds ("Icon (16 x 16):"), or lists numbers.
        return bool(re.search(r"_NET_WM_ICON\(CARDINAL\) = \s*(Icon \(\d+ x \d+\)|\d+, \d+)",
                              out))

    def icon_pixels(self):
        """The ARGB pixels of the window's first icon."""
        out = subprocess.run(["xprop", "-id", self.window, "-f", "_NET_WM_ICON", "32c",
                              " = $0+\\n", "_NET_WM_ICON"], capture_output=True, text=True).stdout
        values = [int(v) for v in re.findall(r"\d+", out.partition("=")[2])]
        if len(values) < 2:
            return []
        width, height = values[0], values[1]
        return values[2:2 + width * height]

    def children(self):
        """PIDs of the client's child processes that have not ended."""
        return [pid for pid, parent, state in processes()
                if parent == self.process.pid and state not in "ZX"]

    def wait_geometry(self, expected, timeout=10):
        got = wait_until(lambda: self.geometry() == expected and self.geometry(), timeout, 0.05)
        check(got, "window geometry %s, expected %s" % (self.geometry(), expected))

    def key(self, name):
        focus(self.window)
        subprocess.run(["xdotool", "key", name], check=True, timeout=10)

    def close_box(self):
        subprocess.run([os.path.join(BIN, "pelmo_close_box"), self.window], check=True)

    def listening_socket(self):
        """(port, inode) of the local server's listening socket. The inode
        names this socket alone: once the client has ended, another client
        may listen on the same port number."""
        pattern = re.compile(r"127\.0\.0\.1:(\d+) .* ino:(\d+)")
        result = subprocess.run(["ss", "-Hltnpe"], capture_output=True, text=True).stdout
        for line in result.splitlines():
            if "pid=%d," % self.process.pid in line:
                match = pattern.search(line)
                if match:
                    return int(match.group(1)), int(match.group(2))
        return None

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            fail("pelmo did not end; stderr:\n%s" % "\n".join(self.stderr_lines()[-30:]))

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(5)


def processes():
    """(pid, parent pid, state) of every process."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        found.append((int(name), int(fields[1]), fields[0]))
    return found


def still_running(pids):
    """Those of pids that still run (an ended child waiting to be reaped does not)."""
    return [pid for pid, _, state in processes() if pid in pids and state not in "ZX"]


def screen_size():
    info = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    return (int(re.search(r"Width:\s*(\d+)", info).group(1)),
            int(re.search(r"Height:\s*(\d+)", info).group(1)))


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)


def region_is(path, x, y, width, height, colour):
    """True when every pixel of the region has the colour."""
    result = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                             "+repage", "-depth", "8", "txt:-"], capture_output=True, text=True)
    colours = re.findall(r"#([0-9A-Fa-f]{6})", result.stdout)
    return bool(colours) and all(c.upper() == colour.upper() for c in colours)


def region_differs(path, x, y, width, height, background):
    """True when some pixel of the region differs from the background colour."""
    result = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                             "+repage", "-depth", "8", "txt:-"], capture_output=True, text=True)
    for line in result.stdout.splitlines()[1:]:
        match = re.search(r"#([0-9A-Fa-f]{6})", line)
        if match and match.group(1).upper() != background.upper():
            return True
    return False


def temporary_folder():
    return tempfile.mkdtemp(prefix="pelmo-test-")
