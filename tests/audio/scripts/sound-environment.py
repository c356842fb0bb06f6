#!/usr/bin/env python3
"""The sound environments of tests/support/with-sound are what they claim,
whatever sound the machine runs outside them:

    sound-environment.py none|pulse|pipewire

none: no sound server answers, the runtime folder is empty, and no ALSA PCM
opens, for playback or capture ("null" aside, which discards). pulse and
pipewire: the private server answers, with the null sink "mic" and the
microphone made of its monitor as the defaults; it is not a server that
answers outside, and ALSA's default reaches it."""

import ctypes
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_SOUND = os.path.join(HERE, "..", "..", "support", "with-sound")
PLAYBACK, CAPTURE = 0, 1
NONBLOCK = 1


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def server_info():
    """pactl info as a dictionary, or None when no server answers."""
    result = subprocess.run(["pactl", "info"], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)


class Alsa:
    def __init__(self):
        self.lib = ctypes.CDLL("libasound.so.2")
        self.libc = ctypes.CDLL(None)
        # ALSA's messages for each failed open: the results say enough.
        handler_type = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                        ctypes.c_int, ctypes.c_char_p)
        self.quiet = handler_type(lambda *_: None)
        self.lib.snd_lib_error_set_handler(self.quiet)
        self.lib.snd_device_name_get_hint.restype = ctypes.c_void_p
        self.pcm = None

    def opens(self, name, stream):
        pcm = ctypes.c_void_p()
        if self.lib.snd_pcm_open(ctypes.byref(pcm), name.encode(), stream, NONBLOCK) < 0:
            return False
        self.lib.snd_pcm_close(pcm)
        return True

    def hold_open(self, name, stream):
        self.pcm = ctypes.c_void_p()
        return self.lib.snd_pcm_open(ctypes.byref(self.pcm), name.encode(), stream, NONBLOCK) >= 0

    def pcm_names(self):
        hints = ctypes.POINTER(ctypes.c_void_p)()
        if self.lib.snd_device_name_hint(-1, b"pcm", ctypes.byref(hints)) < 0:
            return []
        names = []
        index = 0
        while hints[index]:
            text = self.lib.snd_device_name_get_hint(ctypes.c_void_p(hints[index]), b"NAME")
            if text:
                names.append(ctypes.string_at(text).decode())
                self.libc.free(ctypes.c_void_p(text))
            index += 1
        self.lib.snd_device_name_free_hint(hints)
        return names


def check_none():
    runtime = os.environ["XDG_RUNTIME_DIR"]
    if os.listdir(runtime):
        fail("the runtime folder %s holds %s" % (runtime, os.listdir(runtime)))
    if server_info() is not None:
        fail("a sound server answers: %s" % server_info())
    if os.environ.get("PIPEWIRE_REMOTE"):
        fail("PIPEWIRE_REMOTE names a server")
    if os.path.isdir("/dev/snd") and os.listdir("/dev/snd"):
        fail("sound cards are reachable: /dev/snd holds %s" % os.listdir("/dev/snd"))
    alsa = Alsa()
    # "null" discards what it gets: no device, as the client counts them.
    names = ["default", "sysdefault", "hw:0", "plughw:0", "pulse", "pipewire", "jack"]
    names += [name for name in alsa.pcm_names() if name != "null" and name not in names]
    opened = [(name, stream) for name in names for stream in (PLAYBACK, CAPTURE)
              if alsa.opens(name, stream)]
    if opened:
        fail("ALSA PCMs open: %s" % opened)
    print("none: no server, no card, none of %d ALSA PCMs opens" % len(names))


# Per server: its name as pactl reports it, and the default source.
SERVERS = {"pulse": ("pulseaudio", "mic.monitor"),
           "pipewire": ("PulseAudio (on PipeWire", "microphone")}


def check_server(mode, outside):
    name, source = SERVERS[mode]
    info = server_info()
    if info is None:
        fail("the private %s server does not answer" % mode)
    if not info.get("Server Name", "").startswith(name):
        fail("the server is %s, not %s" % (info.get("Server Name"), mode))
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "native")
    if info.get("Server String") not in (socket, "unix:" + socket):
        fail("pactl reaches %s, not the private server at %s" % (info.get("Server String"), socket))
    if outside and outside.get("Server String") == info["Server String"]:
        fail("the server is the one that answers outside")
    if (info.get("Default Sink"), info.get("Default Source")) != ("mic", source):
        fail("defaults %s, %s" % (info.get("Default Sink"), info.get("Default Source")))
    alsa = Alsa()
    if not alsa.hold_open("default", PLAYBACK):
        fail("ALSA's default does not open")
    clients = subprocess.run(["pactl", "list", "clients"], capture_output=True, text=True).stdout
    if 'application.process.id = "%d"' % os.getpid() not in clients:
        fail("ALSA's default is not a client of the private server:\n" + clients)
    print("%s: the private server at %s, ALSA's default its client (outside: %s)"
          % (mode, socket, outside.get("Server String") if outside else "no server"))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        mode = sys.argv[2]
        if os.environ.get("PELMO_SOUND") != mode:
            fail("PELMO_SOUND is %r" % os.environ.get("PELMO_SOUND"))
        if mode == "none":
            check_none()
        else:
            outside = os.environ.get("PELMO_OUTSIDE_SERVER")
            check_server(mode, {"Server String": outside} if outside else None)
        return
    mode = sys.argv[1]
    outside = server_info()
    env = dict(os.environ)
    env.pop("PELMO_SOUND", None)
    if outside:
        env["PELMO_OUTSIDE_SERVER"] = outside.get("Server String", "")
    result = subprocess.run([WITH_SOUND, mode, sys.executable, os.path.abspath(__file__),
                             "--inside", mode], env=env)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
