#!/usr/bin/python3
"""The installed client on the demo site, under a private X server (run
through with-xvfb): it shows the boot movie (pixel regions of the window,
tolerant to font hinting), a click on the upload button reaches the bridge
and comes back as UPOK (shown by the movie; with no microphone the run has no
recording, so uid and tid reach the upload host without a file), keys R and S
reach it and the recording indicator shows, the module is fetched into the cache
only when the movie asks for it, and the close button ends the client.
The install runs into a fresh prefix and the client runs with the build and
source trees hidden. Usage: installed_client_test.py BUILD_DIR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.realpath(sys.argv[1])
SOURCE = os.path.realpath(os.environ["PELMO_SOURCE_DIR"])
sys.path.insert(0, os.path.join(SOURCE, "demo", "course"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "swfgen"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "pelmo"))
import pelmoboot  # noqa: E402  the button boxes and colours of the boot movie
from client_driver import fail, focus, wait_until  # noqa: E402

TRACE = re.compile(r"^\[ *\d+ ms\] (movie call|reply|no reply|host call|host answer): ?(.*)$")
# The windowed layout's client area is the player's size.
WINDOWED = (970, 607)


class Lines:
    """The lines a process writes to one of its pipes, read as they come."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def all(self):
        with self.lock:
            return list(self.lines)

    def matching(self, pattern):
        return [line for line in self.all() if re.search(pattern, line)]


def hidden_trees_command(command):
    """The command in a private mount namespace with the build and source trees
    hidden, when this machine allows one; else the command itself."""
    if subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                      capture_output=True).returncode != 0:
        return command
    hide = "mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" && shift 2 && exec \"$@\""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", hide, "sh",
            BUILD, SOURCE] + command


def sanitizer_options_outside(work, env):
    """Sanitizer options whose suppression files are copied out of the
    source tree, which the client does not see."""
    for name in ("LSAN_OPTIONS", "TSAN_OPTIONS"):
        options = env.get(name)
        if not options:
            continue
        parts = []
        for part in options.split(":"):
            key, _, value = part.partition("=")
            if key == "suppressions" and os.path.isfile(value):
                value = shutil.copy(value, os.path.join(work, name + ".supp"))
            parts.append(key + "=" + value if value else part)
        env[name] = ":".join(parts)
    return env


def window_of(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            capture_output=True, text=True)
    ids = result.stdout.split()
    return ids[0] if ids else None


def geometry(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    width = re.search(r"^\s*Width:\s*(\d+)", info, re.M)
    height = re.search(r"^\s*Height:\s*(\d+)", info, re.M)
    return (int(width.group(1)), int(height.group(1))) if width and height else None


class Screenshot:
    def __init__(self, window, keep):
        subprocess.run(["import", "-window", window, keep], check=True)
        size = subprocess.run(["identify", "-format", "%w %h", keep], capture_output=True,
                              text=True, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgb = subprocess.run(["convert", keep, "-depth", "8", "rgb:-"],
                                  capture_output=True, check=True).stdout

    def rightmost(self, box, test):
        """The largest x in box (x, y, width, height) with a pixel for which test holds, or -1."""
        x0, y0, width, height = box
        for x in range(x0 + width - 1, x0 - 1, -1):
            for y in range(y0, y0 + height):
                at = (y * self.width + x) * 3
                if test(*self.rgb[at: at + 3]):
                    return x
        return -1

    def fraction(self, box, test):
        """The share of the pixels in box (x, y, width, height) for which test(r, g, b) holds."""
        x0, y0, width, height = box
        hits = total = 0
        for y in range(y0, y0 + height):
            row = (y * self.width + x0) * 3
            for x in range(width):
                r, g, b = self.rgb[row + 3 * x: row + 3 * x + 3]
                hits += bool(test(r, g, b))
                total += 1
        return hits / total


def near(color, tolerance=40):
    red, green, blue = (color >> 16) & 255, (color >> 8) & 255, color & 255
    return lambda r, g, b: abs(r - red) + abs(g - green) + abs(b - blue) <= tolerance


def dark(r, g, b):
    return r + g + b < 3 * 110


def main():
    work = tempfile.mkdtemp(prefix="pelmo-installed-")
    processes = []
    try:
        run(work, processes)
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("installed client on the demo site: all checks passed")


class RuffleStopped(Exception):
    pass


def ruffle_error_screen(shot):
    """Ruffle's own error screen: a red-to-orange gradient over the whole player."""
    return shot.fraction((0, 0, 970, 40), lambda r, g, b: r > 230 and g < 90 and b < 90) > 0.9


def boot(work, processes, port, key, attempt):
    """Starts the installed client on the demo site and checks the boot
    movie; (client, its stderr lines, window, screenshot, APPDATA)."""
    appdata = os.path.join(work, "appdata-%d" % attempt)
    cwd = os.path.join(work, "cwd-%d" % attempt)
    os.makedirs(cwd)
    env = sanitizer_options_outside(work, dict(os.environ, APPDATA=appdata, PELMO_UNATTENDED="1",
                                                PELMO_LOG_DIR=os.path.join(work, "log")))
    command = [os.path.join(work, "prefix", "bin", "pelmo"), "--content-url",
               "http://127.0.0.1:%s/" % port, "--upload-host", "127.0.0.1:" + port,
               "--signing-key", key, "--trace-bridge"]
    client = subprocess.Popen(hidden_trees_command(command), cwd=cwd, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              errors="replace")
    processes.append(client)
    client_lines = Lines(client.stderr)

    def calls(name):
        return client_lines.matching(r'^\[ *\d+ ms\] movie call: <invoke name="%s"' % name)

    def explain():
        return "\n".join(client_lines.all()[-25:])

    def stop():
        client.terminate()
        client.wait(20)

    # A sanitizer build on a loaded machine takes its time to start WebKit.
    if not wait_until(lambda: calls("run_recognize"), 120):
        window = window_of(client.pid)
        if window:
            shot = Screenshot(window, os.path.join(BUILD, "installed-client-boot.png"))
            if ruffle_error_screen(shot) and attempt == 1:
                stop()
                raise RuffleStopped("after %d movie calls" % len(client_lines.matching("movie call")))
        fail("the boot movie did not ask its questions (screenshot, if any, in %s):\n%s"
             % (BUILD, explain()))
    window = wait_until(lambda: window_of(client.pid), 20)
    if not window:
        fail("the client shows no window")
    if not wait_until(lambda: geometry(window) == WINDOWED, 20):
        fail("window %s, not the windowed layout %s" % (geometry(window), WINDOWED))
    if os.path.exists(os.path.join(appdata, "pelmodata", "sz", "mod1")):
        fail("the module was fetched before the movie asked for it")

    # The boot movie: the buttons' colours in their boxes, the Chinese title
    # drawn, the module panel empty. Shares, not exact pixels: text is hinted.
    # Ruffle draws on the frames after the movie's first calls, and a loaded
    # machine delays them, so the picture is taken again until it holds.
    def problems_of(shot):
        problems = []
        for index, (name, _chinese, _english, _key, color) in enumerate(pelmoboot.BUTTONS):
            share = shot.fraction(pelmoboot.button_box(index), near(color))
            if share < 0.55:
                problems.append("%s: %.2f of its box in its colour" % (name, share))
        title = shot.fraction((80, 14, 150, 34), dark)  # "演示课程"
        if not 0.05 < title < 0.6:
            problems.append("the Chinese title is not drawn (%.2f dark)" % title)
        panel = shot.fraction((40, 470, 880, 100), near(0xEDE7D6, 24))
        if panel < 0.95:
            problems.append("the module panel is not empty (%.2f)" % panel)
        return problems

    deadline = time.monotonic() + 30
    while True:
        time.sleep(1.5)
        shot = Screenshot(window, os.path.join(work, "boot.png"))
        problems = problems_of(shot)
        if not problems or ruffle_error_screen(shot) or time.monotonic() > deadline:
            break
    if problems:
        shutil.copy(os.path.join(work, "boot.png"), os.path.join(BUILD, "installed-client-boot.png"))
        if ruffle_error_screen(shot):
            if attempt == 1:
                stop()
                raise RuffleStopped("after %d movie calls" % len(client_lines.matching("movie call")))
            fail("Ruffle stopped the movie and shows its error screen (screenshot kept in %s)"
                 % BUILD)
        fail("the boot movie is not shown as drawn (screenshot kept in %s): %s"
             % (BUILD, "; ".join(problems)))
    return client, client_lines, window, shot, appdata


def run(work, processes):
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)

    site = subprocess.Popen(
        [os.path.join(SOURCE, "tools", "pelmo-demo-site", "pelmo-demo-site"),
         "--site", os.path.join(BUILD, "demo", "site"), "--uploads", os.path.join(work, "uploads"),
         "--key-file", os.path.join(work, "demo.key"), "--verbose"],
        stdout=subprocess.PIPE, stderr=open(os.path.join(work, "site.err"), "w"), text=True)
    processes.append(site)
    site_lines = Lines(site.stdout)
    if not wait_until(lambda: site_lines.matching(r"^port \d+$"), 20):
        fail("the demo site did not start: " + open(os.path.join(work, "site.err")).read())
    port = site_lines.matching(r"^port \d+$")[0].split()[1]
    key = site_lines.matching(r"^key ")[0].split()[1]

    # Ruffle 0.6 now and then stops a movie at its start with its own error
    # screen (seen in about one run of fifteen, with this movie and others);
    # that start alone is tried once more, and said so.
    try:
        client, client_lines, window, shot, appdata = boot(work, processes, port, key, 1)
    except RuffleStopped as stopped:
        print("NOTE: Ruffle stopped the movie at its start (%s); starting the client again"
              % stopped, file=sys.stderr)
        client, client_lines, window, shot, appdata = boot(work, processes, port, key, 2)
    cache = os.path.join(appdata, "pelmodata", "sz")

    def calls(name):
        return client_lines.matching(r'^\[ *\d+ ms\] movie call: <invoke name="%s"' % name)

    def explain():
        return "\n".join(client_lines.all()[-25:])

    # Key R: the recording indicator shows (the movie shows it at once; the
    # client answers RecStart whether or not a microphone is there).
    indicator = (512, 274, 24, 24)
    if shot.fraction(indicator, near(0xE02020)) > 0.1:
        fail("the recording indicator shows before a recording")
    focus(window)
    subprocess.run(["xdotool", "key", "r"], check=True)
    if not wait_until(lambda: calls("RecStart"), 20):
        fail("key R did not reach the bridge:\n" + explain())
    # Ruffle draws the indicator at its next frame, later on a busy machine.
    def indicator_shown():
        recording = Screenshot(window, os.path.join(work, "recording.png"))
        return recording.fraction(indicator, near(0xE02020)) >= 0.5

    if not wait_until(indicator_shown, 10, 0.3):
        fail("no recording indicator after RecStart")
    subprocess.run(["xdotool", "key", "s"], check=True)
    if not wait_until(lambda: calls("RecStop"), 20):
        fail("key S did not reach the bridge:\n" + explain())

    # A click on the upload button: the bridge, the upload host, UPOK.
    x, y, width, height = pelmoboot.button_box(3)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x + width // 2),
                    str(y + height // 2), "click", "1"], check=True)
    if not wait_until(lambda: calls("RecUpload"), 20):
        fail("the click did not reach the bridge:\n" + explain())
    # No microphone here: the run has no recording of its own, so the upload
    # posts uid and tid without a file (one run-log line), and the movie gets
    # UPOK.
    def attempt_logged():
        try:
            with open(os.path.join(work, "log", "RunLog.log"), encoding="utf-8") as log:
                return re.search(r"Upload asked for before any recording of this run, sent "
                                 r"without a recording: uid=.demo-pupil.", log.read()) is not None
        except OSError:
            return False
    if not wait_until(attempt_logged, 20):
        fail("no run-log line for an upload without a recording:\n" + explain())
    if not wait_until(lambda: client_lines.matching(r"host call: .*UPOK"), 20):
        fail("no UPOK after the upload:\n" + explain())
    if not wait_until(lambda: site_lines.matching(r"^upload /Upfile\.ashx uid='demo-pupil' .* "
                                                  r"bytes=0 file=-$"), 20):
        fail("the attempt without a recording did not reach the demo site:\n" +
             "\n".join(site_lines.all()))
    # The movie shows UPOK's arrival in its upload line: "上传完成 UPOK · upload
    # finished: 1" reaches further right than "上传：尚无 · Upload: none yet"
    # and than "上传中… · Uploading…", shown while the upload runs.
    upload_line = (510, 308, 430, 28)
    before = shot.rightmost(upload_line, dark)

    def upok_shown():
        after = Screenshot(window, os.path.join(work, "upok.png")).rightmost(upload_line, dark)
        return after > before + 15

    if not wait_until(upok_shown, 10, 0.3):
        fail("the movie does not show UPOK's arrival")

    # The module's files come into the cache when the movie asks for them.
    focus(window)
    subprocess.run(["xdotool", "key", "m"], check=True)
    for name in ("lesson.swf", "star.swf"):
        path = os.path.join(cache, "mod1", name)
        if not wait_until(lambda: os.path.isfile(path), 20):
            fail("%s was not fetched into the cache; the demo site saw:\n%s"
                 % (name, open(os.path.join(work, "site.err")).read()))
        with open(path, "rb") as cached, open(os.path.join(BUILD, "demo", "site", "mod1", name),
                                               "rb") as published:
            if cached.read() != published.read():
                fail("the cached %s differs from the published one" % name)

    # The close button ends the client.
    x, y, width, height = pelmoboot.button_box(6)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x + width // 2),
                    str(y + height // 2), "click", "1"], check=True)
    try:
        status = client.wait(20)
    except subprocess.TimeoutExpired:
        fail("the close button did not end the client:\n" + explain())
    if status != 0:
        fail("the client ended with status %d:\n%s" % (status, explain()))


if __name__ == "__main__":
    main()
