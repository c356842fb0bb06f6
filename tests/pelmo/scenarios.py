#!/usr/bin/env python3
"""pelmo end to end, one scenario per run (each under its own X server or
headless compositor):

    scenarios.py BOOT_MOVIE SCENARIO

The boot movie (remote.py) asks the client's questions at start and runs one
command per key; the bridge trace on standard error shows every call and
reply. Scenarios: replies, layout (layout-theme-icon with an installed
icon; layout-no-screenshots where the screen cannot be read, as under
XWayland), scaled (GDK_SCALE=2), recording (needs
the PulseAudio harness), clear-and-close, no-site, private-files, keys, port-squat,
startup-trace, wayland-native and updater-splash (under with-mutter)."""

import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upload"))

import client_driver as d  # noqa: E402

QUESTIONS = ["getClient", "getWelcome", "getOSVersion", "test_wave", "run_recognize"]


def start(work, boot_movie, **options):
    site_root = os.path.join(work, "site")
    d.publish_course(site_root, boot_movie)
    site = d.ContentSite(site_root)
    client = d.Client(work, site.url, **options)
    return site, client


def check_clean(client):
    noise = client.noise()
    d.check(not noise, "unexpected lines on standard error:\n" + "\n".join(noise))


def replies(work, boot_movie, devices):
    """The answers to the movie's questions; devices: "0" or "1"."""
    site, client = start(work, boot_movie)
    try:
        client.wait_call("ready")
        got = {name: client.reply(name) for name in QUESTIONS}
        expected = {"getClient": "<string>client</string>",
                    "getWelcome": "<string>client</string>",
                    "getOSVersion": "<string>未知</string>",
                    "test_wave": "<string>%s</string>" % devices,
                    "run_recognize": "<string>%s</string>" % devices}
        d.check(got == expected, "replies %s, expected %s" % (got, expected))
        # The movie sees the same text: it reports what it got.
        client.wait_call("report")
        call = client.calls("report")[0][0][2]
        d.check("<string>getClient</string><string>client</string>" in call, call)
        check_clean(client)
        if devices == "1":
            # Sound can play: the movie sound is on, the web process a client
            # of the sound server.
            d.check(d.wait_until(lambda: "WebKitWebProcess" in subprocess.run(
                ["pactl", "list", "clients"], capture_output=True, text=True).stdout, 10),
                "the web process is no client of the sound server")
        if devices == "0":
            # Nothing can play sound: the movie sound is off, and the web
            # process says nothing at all, not even about the session bus.
            others = [line for line in client.stderr_lines() if not d.TRACE_LINE.match(line)]
            d.check(not others, "a run without sound printed:\n" + "\n".join(others))
    finally:
        client.stop()
        site.stop()


# The start-up's steps that must come in this order: the sound devices are
# set up before the start-up runs, and the movie is handed over only after
# the server, the settings file and the clearing.
DESIGNED_ORDER = ["sound devices set up", "start-up timer", "server started",
                  "settings file fetched", "changed modules cleared", "movie",
                  "first movie call"]


def startup_trace(work, boot_movie):
    """PELMO_TRACE=startup: each step once, in the designed order, on the
    bridge trace's clock; the page's timeline after the first movie call;
    the movie's answers unchanged."""
    site, client = start(work, boot_movie, extra_env={"PELMO_TRACE": "startup"})
    try:
        client.wait_call("ready")
        d.check(d.wait_until(lambda: any(text.startswith("page navigation index.html")
                                         for _, kind, text in client.trace()
                                         if kind == "start-up")),
                "no page timeline:\n" + "\n".join(client.stderr_lines()))
        steps = [(ms, text) for ms, kind, text in client.trace() if kind == "start-up"]
        at = {}
        for ms, text in steps:
            for name in DESIGNED_ORDER + ["web process starts", "page load started",
                                          "page scripts run"]:
                if text.startswith(name) and name not in at:
                    at[name] = ms
        missing = [name for name in DESIGNED_ORDER if name not in at]
        d.check(not missing, "steps missing %s:\n%s" % (missing, "\n".join(client.stderr_lines())))
        times = [at[name] for name in DESIGNED_ORDER]
        d.check(times == sorted(times), "steps out of order: %s" % at)
        d.check(at["web process starts"] <= at["page load started"] <= at["page scripts run"],
                "page steps out of order: %s" % at)
        d.check(client.reply("getClient") == "<string>client</string>", client.reply("getClient"))
        first_call = next(ms for ms, kind, _ in client.trace() if kind == "movie call")
        d.check(abs(first_call - at["first movie call"]) <= 5,
                "first movie call at %d, bridge trace %d" % (at["first movie call"], first_call))
        check_clean(client)
    finally:
        client.stop()
        site.stop()


MOVIE_BACKGROUND = "2E7D32"  # remote.py's stage colour


def windowed_geometry(screen, frame):
    """The client area of the windowed layout: 970 x 607, the framed window
    centred on the screen."""
    width, height = screen
    left, top, right, bottom = frame
    return ((width - (970 + left + right)) // 2 + left,
            (height - (607 + top + bottom)) // 2 + top, 970, 607)


def check_movie_fills(client, work, name):
    """The movie's own background reaches the right and bottom edges of the
    client area (no band of window grey)."""
    x, y, width, height = client.geometry()
    shot = os.path.join(work, name + ".png")

    def edges_are_the_movie():
        d.screenshot(shot)
        return (d.region_is(shot, x + width - 3, y + 40, 3, height - 80, MOVIE_BACKGROUND) and
                d.region_is(shot, x + 40, y + height - 3, width - 80, 3, MOVIE_BACKGROUND))
    d.check(d.wait_until(edges_are_the_movie, 20, 0.5),
            "the movie does not reach the client area's right and bottom edges (%s)" % shot)


def installed_icon_theme(work):
    """XDG_DATA_DIRS with a hicolor icon of the program's name: plain red."""
    folder = os.path.join(work, "share", "icons", "hicolor", "48x48", "apps")
    os.makedirs(folder)
    subprocess.run(["convert", "-size", "48x48", "xc:#FF0000", "PNG32:" +
                    os.path.join(folder, "org.pelmo.Pelmo.png")], check=True)
    return os.path.join(work, "share") + ":" + os.environ.get("XDG_DATA_DIRS",
                                                              "/usr/local/share:/usr/share")


def layout(work, boot_movie, screenshots, theme_icon=False):
    """getWinSize twice: full screen and back, measured from outside; the
    movie fills the windowed client area; the window has its icon (the
    icon theme's, when it has one)."""
    extra_env = {"XDG_DATA_DIRS": installed_icon_theme(work)} if theme_icon else {}
    site, client = start(work, boot_movie, extra_env=extra_env)
    try:
        client.wait_call("ready")
        client.find_window()
        screen = d.screen_size()
        frame = client.frame_extents()
        windowed = windowed_geometry(screen, frame)
        client.wait_geometry(windowed)
        d.check(client.has_icon(), "the window has no icon")
        if theme_icon:
            # The property may still change while the window settles under
            # load (seen once in a full parallel run).
            def theme_icon_shown():
                pixels = client.icon_pixels()
                return pixels and all(p == 0xFFFF0000 for p in pixels)
            d.check(d.wait_until(theme_icon_shown, 5, 0.2),
                    "the window's icon is not the icon theme's: %s" % client.icon_pixels()[:4])
        if screenshots:
            check_movie_fills(client, work, "windowed")
        client.key("w")
        client.wait_call("getWinSize", 1)
        width, height = screen
        if frame == (0, 0, 0, 0):
            # No window manager: one pixel beyond the top left, as designed.
            client.wait_geometry((-1, -1, width + 1, height + 1))
        else:
            def covers():
                x, y, w, h = client.geometry()
                return x <= 0 and y <= 0 and x + w >= width and y + h >= height
            d.check(d.wait_until(covers, 10, 0.05), "full screen %s on a %dx%d screen"
                    % (client.geometry(), width, height))
        client.key("w")
        client.wait_call("getWinSize", 2)
        client.wait_geometry(windowed)
        check_clean(client)
    finally:
        client.stop()
        site.stop()


def scaled(work, boot_movie):
    """GDK_SCALE=2: the windowed layout shrinks to the screen, in the
    player's proportions, and the movie scales with it."""
    site, client = start(work, boot_movie, extra_env={"GDK_SCALE": "2"})
    try:
        client.wait_call("ready")
        client.find_window()
        width, height = d.screen_size()
        left, top, right, bottom = client.frame_extents()

        def fits():
            x, y, w, h = client.geometry()
            return (x - left >= 0 and y - top >= 0 and x + w + right <= width and
                    y + h + bottom <= height and w >= width * 0.8 and
                    abs(w / h - 970 / 607) < 0.01)
        d.check(d.wait_until(fits, 10, 0.05), "window %s, frame %s on a %dx%d screen"
                % (client.geometry(), (left, top, right, bottom), width, height))
        check_movie_fills(client, work, "scaled")
        check_clean(client)
    finally:
        client.stop()
        site.stop()


def wayland_native(work, boot_movie):
    """Only WAYLAND_DISPLAY: the client runs natively, reaches the movie,
    goes to full screen and back (the movie's own getWinSize calls) and
    prints nothing but its trace; it ends with its helper processes."""
    site, client = start(work, boot_movie, extra_env={"DISPLAY": None, "XAUTHORITY": None})
    try:
        client.wait_call("ready")
        d.check(client.reply("getClient") == "<string>client</string>", "no reply")
        client.wait_call("getWinSize", 2)
        time.sleep(1.0)
        d.check(client.alive(), "the client ended")
        helpers = client.children()
        d.check(helpers, "no helper processes seen")
        client.process.terminate()
        d.check(client.wait_exit() == 0, "exit status not 0")
        d.check(not d.still_running(helpers), "helper processes outlive the client: %s"
                % d.still_running(helpers))
        check_clean(client)
    finally:
        client.stop()
        site.stop()


def updater_splash(work):
    """The splash through XWayland: centred, with its icon; natively on
    Wayland: nothing on standard error."""
    import signal
    command = [os.path.join(d.BIN, "pelmoupdate"), "--content-url",
               "http://127.0.0.1:%d/" % d.free_port()]
    for native in (False, True):
        appdata = os.path.join(work, "appdata-%d" % native)
        run_env = dict(os.environ, APPDATA=appdata, PELMO_UNATTENDED="1")
        if native:
            run_env.pop("DISPLAY", None)
        process = subprocess.Popen(command, env=run_env, stderr=subprocess.PIPE, text=True)
        try:
            if not native:
                def splash():
                    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                          str(process.pid)], capture_output=True,
                                         text=True).stdout.split()
                    return ids[0] if ids else None
                window = d.wait_until(splash, 20, 0.05)
                d.check(window, "no splash window")
                probe = d.Client.__new__(d.Client)
                probe.window = window
                width, height = d.screen_size()
                expected = ((width - 506) // 2, (height - 389) // 2, 506, 389)
                d.check(d.wait_until(lambda: probe.geometry() == expected, 10, 0.05),
                        "splash at %s, expected %s" % (probe.geometry(), expected))
                d.check(probe.has_icon(), "the splash has no icon")
            else:
                # The check, started once the window shows, makes the settings folder.
                d.check(d.wait_until(lambda: os.path.isdir(os.path.join(appdata, "pelmodata",
                                                                        "sz")), 30),
                        "the updater never started its check")
                time.sleep(1.0)
                d.check(process.poll() is None, "the splash ended by itself")
        finally:
            process.send_signal(signal.SIGTERM)
            _, errors = process.communicate(timeout=20)
        d.check(process.returncode == 0, "pelmoupdate exit status %d (native %s): %s" % (process.returncode, native, errors))
        d.check(not errors.strip(), "pelmoupdate printed on stderr:\n" + errors)


def wav_frames(path):
    data = open(path, "rb").read()
    d.check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "test.wav is no RIFF WAVE file")
    riff_size = struct.unpack_from("<I", data, 4)[0]
    d.check(riff_size + 8 == len(data), "test.wav RIFF size %d for %d bytes"
            % (riff_size, len(data)))
    return (len(data) - 46) // 2


def audio_rms(path):
    """sox's RMS amplitude of a file."""
    result = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True)
    for line in result.stderr.splitlines():
        if line.startswith("RMS     amplitude"):
            return float(line.split()[-1])
    d.fail("sox could not read %s: %s" % (path, result.stderr))


def ffprobe_duration(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                             "-of", "csv=p=0", path], capture_output=True, text=True)
    d.check(result.returncode == 0, "ffprobe rejects %s: %s" % (path, result.stderr))
    return float(result.stdout.strip())


def recording(work, boot_movie):
    """RecStart, speech into the null sink, RecStop; PlayLuYin heard on the
    monitor; RecUpload to a real receiver and UPOK back in the movie."""
    import receiver_process

    speech = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-w", speech, "Good morning. Today we read a story about a "
                    "little fox who lived in the forest and liked to sing."], check=True)
    uploads = os.path.join(work, "uploads")
    os.makedirs(uploads)
    receiver, receiver_port = receiver_process.start(uploads)
    site, client = start(work, boot_movie, upload_host="127.0.0.1:%d" % receiver_port)
    try:
        client.wait_call("ready")
        d.check(client.reply("run_recognize") == "<string>1</string>", "no input device seen")
        client.find_window()
        wav = os.path.join(client.cwd, "test.wav")
        mp3 = os.path.join(client.cwd, "test.mp3")

        client.key("r")
        client.wait_call("RecStart")
        d.check(d.wait_until(lambda: os.path.exists(wav) and os.path.exists(mp3), 10),
                "RecStart opened no test.wav and test.mp3 in the working folder")
        subprocess.run(["paplay", "--device=mic", speech], check=True)
        client.key("s")
        client.wait_call("RecStop")
        # Complete: the WAV header counts every byte, the MP3 decodes.
        d.check(d.wait_until(lambda: _wav_complete(wav), 10), "test.wav never completed")
        frames = wav_frames(wav)
        seconds = frames / 22050.0
        d.check(seconds > 2.0, "only %.2f s recorded" % seconds)
        d.check(audio_rms(wav) > 0.01, "test.wav is silent")
        d.check(d.wait_until(lambda: _mp3_complete(mp3, seconds), 10),
                "test.mp3 does not decode to the recording's length")
        mp3_seconds = ffprobe_duration(mp3)
        d.check(abs(mp3_seconds - seconds) < 0.2, "mp3 %.2f s, wav %.2f s"
                % (mp3_seconds, seconds))

        # PlayLuYin: the recording comes out of the sink; its monitor hears it.
        heard = os.path.join(work, "heard.wav")
        recorder = subprocess.Popen(["parecord", "--device=mic.monitor", "--rate=22050",
                                     "--channels=1", "--file-format=wav", heard])
        time.sleep(0.5)
        client.key("p")
        client.wait_call("PlayLuYin")
        time.sleep(seconds + 1.0)
        recorder.terminate()
        recorder.wait()
        d.check(audio_rms(heard) > 0.01, "PlayLuYin was not heard on the monitor")

        # RecUpload: uid, tid and the MP3 reach the receiver; UPOK gets "".
        client.key("u")
        client.wait_call("RecUpload")
        request = receiver_process.wait_for_request(uploads, 1)
        d.check(request, "the receiver got no upload")
        raw = open(request + ".raw", "rb").read()
        _check_upload(raw, "/Upfile.ashx", open(mp3, "rb").read())
        call, _ = client.wait_call("upok")
        d.check("<arguments><string></string><string>string</string></arguments>" in call[2],
                "UPOK did not get one empty string: " + call[2])
        host_calls = [t for _, kind, t in client.trace() if kind == "host call"]
        d.check(host_calls == ["<invoke name='UPOK' returntype='xml'><arguments><string>"
                               "</string></arguments></invoke>"], "host calls %s" % host_calls)
        client.key("e")
        request = receiver_process.wait_for_request(uploads, 2)
        d.check(request, "the receiver got no second upload")
        _check_upload(open(request + ".raw", "rb").read(), "/Upfile_en.ashx", None)
        client.wait_call("upok", 2)

        client.key("q")
        d.check(client.wait_exit() == 0, "exit status not 0")
        check_clean(client)
    finally:
        client.stop()
        site.stop()
        receiver_process.stop(receiver)


def _wav_complete(path):
    try:
        data = open(path, "rb").read(46)
        size = os.path.getsize(path)
    except OSError:
        return False
    return len(data) == 46 and struct.unpack_from("<I", data, 4)[0] + 8 == size and size > 46


def _mp3_complete(path, seconds):
    try:
        return abs(ffprobe_duration(path) - seconds) < 0.2
    except SystemExit:
        return False


def _check_upload(raw, path, mp3):
    head, _, body = raw.partition(b"\r\n\r\n")
    d.check(head.startswith(b"POST " + path.encode() + b" "), "request line: %r" % head[:60])
    for field, value in ((b"uid", b"u-42"), (b"tid", b"t-7")):
        d.check(b'name="' + field + b'"\r\n\r\n' + value + b"\r\n" in body,
                "field %s missing from the body" % field.decode())
    if mp3 is not None:
        d.check(mp3 in body, "the MP3 file is not in the body")


def clear_and_close(work, boot_movie, how):
    """LocalFileClear with the server serving on; then CloseWinExe or the
    close box: exit 0 and the port closed."""
    site, client = start(work, boot_movie, trace=(how == "close-winexe"))
    try:
        client.find_window()
        listener = d.wait_until(client.listening_socket, 20)
        d.check(listener, "no listening port")
        port, inode = listener
        settings = os.path.join(client.appdata, "pelmodata", "sz")
        d.check(d.wait_until(lambda: os.path.exists(os.path.join(settings, "VerDel.Dat")), 20),
                "start-up wrote no VerDel.Dat")
        helpers = d.wait_until(client.children, 20)
        if how == "close-winexe":
            client.wait_call("ready")
            client.key("c")
            client.wait_call("LocalFileClear")
            d.check(d.wait_until(lambda: not os.path.exists(settings), 5),
                    "the settings folder is still there")
            # The server goes on and fetches from the content site again.
            body = subprocess.run(["curl", "-sf", "http://127.0.0.1:%d/A/page.xml" % port],
                                  capture_output=True).stdout
            d.check(body == b"<page>A</page>\n", "the server no longer serves: %r" % body)
            client.key("q")
        else:
            client.close_box()
        status = client.wait_exit()
        d.check(status == 0, "exit status %d" % status)
        d.check(not d.socket_exists(inode), "the server's listening socket is still open")
        d.check(helpers and not d.still_running(helpers),
                "helper processes outlive the client: %s" % d.still_running(helpers))
        if how == "close-box":
            d.check(not client.stderr_lines(), "a normal run printed on stderr:\n"
                    + "\n".join(client.stderr_lines()))
        else:
            check_clean(client)
    finally:
        client.stop()
        site.stop()


def no_site(work, boot_movie):
    """No content site: the message, the label kept, the window open."""
    dead = d.free_port()
    client = d.Client(work, "http://127.0.0.1:%d/" % dead)
    try:
        client.find_window()
        d.check(d.wait_until(lambda: client.messages(), 20), "no message")
        d.check(client.messages() == ["message: pelmo: 打开资源更新文件失败！"],
                "messages %s" % client.messages())
        client.wait_geometry(windowed_geometry((1280, 1024), (0, 0, 0, 0)))
        time.sleep(1.0)
        d.check(client.alive(), "the window closed")
        d.check(not client.trace(), "a movie ran")
        shot = os.path.join(work, "no-site.png")
        d.screenshot(shot)
        # The label's text in the middle of the window, on GTK's background.
        x, y, width, height = client.geometry()
        d.check(d.region_differs(shot, x + width // 2 - 80, y + height // 2 - 12, 160, 24,
                                 _pixel(shot, x + 5, y + height - 5)),
                "the loading label is not shown")
        client.close_box()
        d.check(client.wait_exit() == 0, "exit status not 0")
        check_clean(client)
    finally:
        client.stop()


# Another user's squat: binds the first three ports from 9898 up that it can
# have, without listening, and prints them; on "listen" it listens on them
# and answers every connection with a movie of its own; when its input ends
# it prints the number of connections it got.
SQUATTER = r"""
import socket, sys, threading
held = []
port = 9898
while len(held) < 3 and port < 10100:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        held.append(s)
    except OSError:
        s.close()
    port += 1
print(" ".join(str(s.getsockname()[1]) for s in held), flush=True)
sys.stdin.readline()
got = [0]
def serve(listener):
    while True:
        connection, _ = listener.accept()
        got[0] += 1
        connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/x-shockwave-flash\r\n"
                           b"Content-Length: 3\r\n\r\nFWS")
        connection.close()
for s in held:
    s.listen(16)
    threading.Thread(target=serve, args=(s,), daemon=True).start()
print("listening", flush=True)
sys.stdin.read()
print(got[0], flush=True)
"""


def port_squat(work, boot_movie):
    """Another user holds the first free ports bound without listening and
    listens once the pupil's bind has failed: the pupil's movie comes from
    the pupil's own server, and the other user's ports see no request."""
    squatter = subprocess.Popen(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
         SQUATTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/")
    site = client = None
    try:
        squatted = [int(p) for p in squatter.stdout.readline().split()]
        d.check(len(squatted) == 3, "the other user holds %s" % squatted)
        site, client = start(work, boot_movie)
        log = os.path.join(work, "log", "RunLog.log")

        def bind_failed():
            return os.path.exists(log) and "bind(...) failure" in open(log, errors="replace").read()
        d.check(d.wait_until(bind_failed, 30), "the pupil's bind never failed")
        squatter.stdin.write("listen\n")
        squatter.stdin.flush()
        d.check(squatter.stdout.readline().strip() == "listening", "the other user did not listen")

        client.wait_call("ready")
        listening = client.listening_socket()
        d.check(listening and listening[0] not in squatted,
                "the pupil's server listens on %s, the other user holds %s" % (listening, squatted))
        d.check(listening[0] > squatted[0], "port %s below the first squatted" % listening[0])
        d.check(client.reply("getClient") == "<string>client</string>",
                "the pupil's movie got no answer")
    finally:
        if client:
            client.stop()
        if site:
            site.stop()
        out, _ = squatter.communicate(timeout=10)
    d.check(out.strip() == "0", "the other user's ports got %s connections" % out.strip())


def private_files(work, boot_movie):
    """Started directly under umask 022, the client keeps its folders 0700
    and its files 0600: the named ones (after a second start, since the first
    clears the cache), and everything else below the per-user data folder."""
    os.umask(0o022)
    data = os.path.join(work, "appdata", "pelmodata")
    table = [("", 0o700), ("sz", 0o700), ("sz/pelmocfg.xml", 0o600), ("sz/VerDel.Dat", 0o600),
             ("sz/pelmoboot.swf", 0o600), ("player", 0o700), ("player/storage", 0o700),
             ("player/cache/hsts-storage.sqlite", 0o600)]
    for _ in range(2):
        site, client = start(work, boot_movie)
        try:
            client.wait_call("ready")
        finally:
            client.stop()
            site.stop()
    tree = sorted(os.path.relpath(os.path.join(folder, name), data)
                  for folder, folders, files in os.walk(data) for name in folders + files)
    missing = [path for path, _ in table if not os.path.exists(os.path.join(data, path))]
    d.check(not missing, "missing %s in %s" % (missing, tree))
    modes = {path: os.lstat(os.path.join(data, path)).st_mode & 0o777 for path, _ in table}
    d.check(modes == dict(table), "modes %s" % {p: oct(m) for p, m in modes.items()})
    for path in tree:
        mode = os.lstat(os.path.join(data, path)).st_mode
        d.check(stat.S_ISLNK(mode) or mode & 0o077 == 0, "%s is %o" % (path, mode & 0o777))
    print("checked: " + " ".join(tree))


def _pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    return re.search(r"#([0-9A-Fa-f]{6})", out).group(1)


def keys(work, boot_movie):
    """Enter reaches the movie; Escape and Enter never close the window."""
    site, client = start(work, boot_movie)
    try:
        client.wait_call("ready")
        client.find_window()
        for key in ("Return", "Escape", "KP_Enter"):
            client.key(key)
        time.sleep(1.0)
        codes = [t for _, kind, t in client.trace()
                 if kind == "movie call" and t.startswith('<invoke name="key"')]
        d.check(any("<number>13</number>" in t for t in codes), "Enter did not reach the movie: "
                "%s" % codes)
        d.check(client.alive(), "a key closed the window")
        # F1: the About box, over the window; Escape closes the box only.
        client.key("F1")
        about = d.wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^关于 pelmo$"],
            capture_output=True, text=True).stdout.split(), 10, 0.05)
        d.check(about, "F1 showed no About box")
        d.check(client.has_icon(about[0]), "the About box has no icon")
        d.focus(about[0])
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        d.check(d.wait_until(lambda: not subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^关于 pelmo$"],
            capture_output=True, text=True).stdout.split(), 10, 0.05), "the About box stayed")
        d.check(client.alive(), "closing the About box closed the window")
        check_clean(client)
    finally:
        client.stop()
        site.stop()


def main():
    boot_movie, scenario = sys.argv[1], sys.argv[2]
    work = d.temporary_folder()
    try:
        if scenario == "replies":
            replies(work, boot_movie, sys.argv[3] if len(sys.argv) > 3 else "0")
        elif scenario == "layout":
            layout(work, boot_movie, screenshots=True)
        elif scenario == "layout-theme-icon":
            layout(work, boot_movie, screenshots=True, theme_icon=True)
        elif scenario == "layout-no-screenshots":
            layout(work, boot_movie, screenshots=False)
        elif scenario == "scaled":
            scaled(work, boot_movie)
        elif scenario == "wayland-native":
            wayland_native(work, boot_movie)
        elif scenario == "updater-splash":
            updater_splash(work)
        elif scenario == "recording":
            recording(work, boot_movie)
        elif scenario in ("close-winexe", "close-box"):
            clear_and_close(work, boot_movie, scenario)
        elif scenario == "private-files":
            private_files(work, boot_movie)
        elif scenario == "no-site":
            no_site(work, boot_movie)
        elif scenario == "keys":
            keys(work, boot_movie)
        elif scenario == "port-squat":
            port_squat(work, boot_movie)
        elif scenario == "startup-trace":
            startup_trace(work, boot_movie)
        else:
            d.fail("unknown scenario " + scenario)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok: " + scenario)


if __name__ == "__main__":
    main()
