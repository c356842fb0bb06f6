#!/usr/bin/python3
"""A typo in a settings file is seen where the program was started: started
from the desktop (neither standard input nor standard error a terminal), the
client and the updater show a message box and log the problem; started from a
terminal, the message goes to standard error alone. Both exit with status 2.
Run under with-xvfb."""

import faulthandler
import os
import pty
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_driver import check, focus, wait_until  # noqa: E402

BIN = os.environ["PELMO_BIN"]
TYPO = "PELMO_CONTENT_ULR = http://course.example/\n"


def visible_windows(name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                         capture_output=True, text=True, timeout=10).stdout
    return out.split()


def run(program, log_name, from_desktop, work):
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "pelmo"), exist_ok=True)
    conf = os.path.join(config, "pelmo", "pelmo.conf")
    with open(conf, "w") as out:
        out.write("# the school's\n" + TYPO)
    logs = os.path.join(work, "log")
    env = {k: v for k, v in os.environ.items() if k != "PELMO_UNATTENDED"}
    env.update(XDG_CONFIG_HOME=config, PELMO_LOG_DIR=logs, APPDATA=os.path.join(work, "data"))
    stderr_path = os.path.join(work, "stderr")
    with open(stderr_path, "wb") as stderr:
        if from_desktop:
            process = subprocess.Popen([os.path.join(BIN, program)], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=stderr, env=env)
        else:
            terminal, child = pty.openpty()
            process = subprocess.Popen([os.path.join(BIN, program)], stdin=child,
                                       stdout=subprocess.DEVNULL, stderr=stderr, env=env)
            os.close(child)
        try:
            shown = wait_until(lambda: visible_windows(program) or process.poll() is not None,
                               timeout=30)
            windows = visible_windows(program)
            if windows:
                if os.environ.get("PELMO_SETTINGS_SHOT"):
                    subprocess.run(["import", "-window", "root", os.environ["PELMO_SETTINGS_SHOT"]])
                focus(windows[0])
                subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
            status = process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
            if not from_desktop:
                os.close(terminal)
    place = "%s (%s)" % (program, "desktop" if from_desktop else "terminal")
    check(shown, place + ": neither a window nor an exit")
    check(status == 2, "%s: exit status %s" % (place, status))
    check(bool(windows) == from_desktop,
          "%s: %s message box" % (place, "no" if from_desktop else "a"))
    expected = "%s:2: unknown setting 'PELMO_CONTENT_ULR' (a line reads KEY = value" % conf
    check(expected in open(stderr_path, encoding="utf-8").read(), place + ": stderr lacks it")
    log = open(os.path.join(logs, log_name), encoding="utf-8").read()
    check("Settings problem, %s did not start: %s" % (program, expected) in log,
          place + ": the log lacks it: " + log)


def main():
    # Where it waits, should it ever wait past CTest's limit.
    faulthandler.dump_traceback_later(150, exit=True)
    for program, log_name in (("pelmo", "RunLog.log"), ("pelmoupdate", "pelmoupdate.log")):
        for from_desktop in (True, False):
            with tempfile.TemporaryDirectory() as work:
                run(program, log_name, from_desktop, work)
    print("settings problems: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
